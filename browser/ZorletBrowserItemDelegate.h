#pragma once
// Draws and edits the rows of both browser views: current, selected and
// remembered (crate or playlist) rows in the scheme's colours, brighter in
// the view that has the browser focus; a progress bar in the BPM cell of the
// song being analysed; validated line editors for the song fields, which
// keep the program's keyboard shortcuts quiet while the user types.
//
//   auto* delegate = new ZorletBrowserItemDelegate(root, controller, controller);
//   controller->locationTree()->setItemDelegate(delegate);

#include "qml/KeyboardState.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <QPointer>
#include <QStyledItemDelegate>

class QObjColorProperty;
class QTreeView;
class ZorletBrowserController;
class ZorletScriptRoot;

class ZorletBrowserItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // Which view has the browser focus ("/Engine/Browser/CurrentView").
    enum BrowserViewType { NoView = 0, LocationView = 1, FileListView = 2, MaxViewType = 5 };
    Q_ENUM(BrowserViewType)

    ZorletBrowserItemDelegate(ZorletScriptRoot* root, ZorletBrowserController* controller, QObject* parent = nullptr);
    ~ZorletBrowserItemDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

    // The validator pattern of a song-table column; empty for a column
    // without an editor.
    static QString editPattern(int column);

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

public slots:
    void closeEditorSlot(QWidget* editor, QAbstractItemDelegate::EndEditHint hint);
    BrowserViewType _locateCurrentViewType() const;
    QTreeView* _viewForType(BrowserViewType type) const;
    bool _indexModelHasFocus(const QModelIndex& index) const;
    bool _isIndexCurrent(const QModelIndex& index) const;
    bool _isIndexSelected(const QModelIndex& index) const;
    bool _isIndexRetained(const QModelIndex& index) const;
    void _tunePaletteForIndex(QPalette& palette, const QModelIndex& index) const;

private:
    BrowserViewType viewTypeOf(const QModelIndex& index) const;
    // A file-list editor remembers the row item it edits, none on a row that
    // showed no song yet; an editor of the location tree, whose rows never
    // fill in under it, is always on its row.
    void bindToRow(QWidget* editor, const QModelIndex& index) const;
    bool stillOnItsRow(const QWidget* editor, const QModelIndex& index) const;
    QColor colorOf(QObjColorProperty* property) const;

    ZorletScriptRoot* m_root;
    QPointer<ZorletBrowserController> m_controller;
    mutable BrowserViewType m_currentViewType = NoView;
    vyr::ref_ptr<Property> m_currentViewProperty;
    QObjColorProperty* m_highlight = nullptr;
    QObjColorProperty* m_inactiveHighlight = nullptr;
    QObjColorProperty* m_highlightedText = nullptr;
    QObjColorProperty* m_current = nullptr;
    QObjColorProperty* m_inactiveCurrent = nullptr;
    QObjColorProperty* m_currentText = nullptr;
    QObjColorProperty* m_retained = nullptr;
    QObjColorProperty* m_inactiveRetained = nullptr;
    QObjColorProperty* m_retainedText = nullptr;
    KeyboardState m_editKeyboardState;
};
