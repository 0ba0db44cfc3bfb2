#pragma once
// The font tuner: a tool window with one line per scheme font property (its
// path and its font string). A string typed and applied, or a font picked
// in Qt's font dialog, goes straight into the property, so everything
// showing that font follows; a line follows changes made elsewhere (another
// scheme loaded).
//
//   auto* tuner = new ZorletFontDialog(scriptRoot, nullptr);
//   tuner->addFontProperty("/Scheme/Fonts/Label", true);   // shows ".../Label_win"
//   tuner->show();
//
// While it is the active window the tuner holds the keyboard state "All", so
// every key reaches the focused field. Main thread; property changes made on
// other threads reach the lines through queued calls.

#include "qml/KeyboardState.h"
#include "state/Property.h"
#include "state/StateMap.h"

#include <QDialog>
#include <QList>

class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class ZorletScriptRoot;

// One line of the tuner.
struct Ui_ZorletFontDialogLine
{
    QVBoxLayout* verticalLayout = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* staticPathLabel = nullptr;
    QLineEdit* pathLineEdit = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QLabel* staticFontLabel = nullptr;
    QLineEdit* fontLineEdit = nullptr;
    QToolButton* browseButton = nullptr;
    QToolButton* applyButton = nullptr;
    QFrame* line = nullptr;

    void setupUi(QWidget* lineWidget);
    void retranslateUi(QWidget* lineWidget);
};

class ZorletFontDialog : public QDialog, public Property::Observer
{
    Q_OBJECT

public:
    struct FontInfo
    {
        QWidget* widget = nullptr;
        Ui_ZorletFontDialogLine ui;
        vyr::ref_ptr<Property> property;
    };

    ZorletFontDialog(ZorletScriptRoot* root, QWidget* parent = nullptr);
    ~ZorletFontDialog() override;

    // Adds a line for path, with "_win" appended when platform is true (the
    // platform's form of a scheme font).
    void addFontProperty(const QString& path, bool platform);
    const QList<FontInfo>& lines() const { return m_lines; }
    QScrollArea* scrollArea() const { return m_scrollArea; }
    const KeyboardState& keyboardState() const { return m_keyboardState; }

    void stateChanged(Property* property) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private slots:
    void _selectFontTriggered();
    void _applyFontTriggered();

private:
    // Opens Qt's font dialog for one line, application-modal, and returns;
    // the font chosen becomes the property's text.
    void _selectFontForProperty(const FontInfo& info);
    void showText(Property* property);
    int lineOf(const QObject* sender) const;

    ZorletScriptRoot* m_root;
    vyr::ref_ptr<StateMap> m_map;
    QList<FontInfo> m_lines;
    KeyboardState m_keyboardState;
    QScrollArea* m_scrollArea = nullptr;
    QWidget* m_inner = nullptr;
    QVBoxLayout* m_innerLayout = nullptr;
};
