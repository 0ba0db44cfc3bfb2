/*
 * Paints and edits the cells of the location tree and the file list, telling the two apart by the
 * model an index belongs to. Painting first rereads which view is current, then sets option state
 * and palette from whether the row is current, selected or remembered, and may put a progress bar
 * in place of a cell. Editing runs in order: an editor is created and tied to the item of its row,
 * filled from the model, and written back only if it was modified, still matches that item and
 * passes its validator. The tie is kept as a property on the editor itself.
 */
#include "browser/ZorletBrowserItemDelegate.h"

#include "browser/ZorletAudioDataTableModel.h"
#include "browser/ZorletBrowserController.h"
#include "browser/ZorletBrowserModel.h"
#include "browser/ZorletTreeView.h"
#include "library/MediaItem.h"
#include "qml/QObjColorProperty.h"
#include "qml/ZorletScriptRoot.h"
#include "state/StateMap.h"
#include "translators/StringListTranslator.h"

#include <QApplication>
#include <QDebug>
#include <QLineEdit>
#include <QPainter>
#include <QRegExpValidator>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace {

// The file-list row an editor edits: the item it showed when the user began,
// null when that row showed no song yet.
const char* const EditedRowProperty = "_zorlet_editedRow";

} // namespace

ZorletBrowserItemDelegate::ZorletBrowserItemDelegate(ZorletScriptRoot* root, ZorletBrowserController* controller,
                                                     QObject* parent)
    : QStyledItemDelegate(parent), m_root(root), m_controller(controller)
{
    if (m_root) {
        m_editKeyboardState = KeyboardState::create(QStringLiteral("All"), m_root);
        // The property must be fetched before the view type is read from it below; without a state
        // map the type comes out as NoView.
        if (vyr::ref_ptr<StateMap> map = m_root->stateMap())
            m_currentViewProperty = map->property("/Engine/Browser/CurrentView");
        m_currentViewType = _locateCurrentViewType();
        m_highlight = m_root->getColorProperty(QStringLiteral("/Scheme/Highlight"));
        m_inactiveHighlight = m_root->getColorProperty(QStringLiteral("/Scheme/Browser/InactiveHighlight"));
        m_highlightedText = m_root->getColorProperty(QStringLiteral("/Scheme/Browser/HighlightedText"));
        m_current = m_root->getColorProperty(QStringLiteral("/Scheme/Browser/Current"));
        m_inactiveCurrent = m_root->getColorProperty(QStringLiteral("/Scheme/Browser/InactiveCurrent"));
        m_currentText = m_root->getColorProperty(QStringLiteral("/Scheme/Browser/CurrentText"));
        m_retained = m_root->getColorProperty(QStringLiteral("/Scheme/Browser/Retained"));
        m_inactiveRetained = m_root->getColorProperty(QStringLiteral("/Scheme/Browser/InactiveRetained"));
        m_retainedText = m_root->getColorProperty(QStringLiteral("/Scheme/Browser/RetainedText"));
    }
    // Pairs with the raise() in createEditor: the keyboard state raised for an editor is dropped
    // when that editor closes.
    connect(this, &QAbstractItemDelegate::closeEditor, this, &ZorletBrowserItemDelegate::closeEditorSlot);
}

ZorletBrowserItemDelegate::~ZorletBrowserItemDelegate() = default;

// Gives the pattern typed text must match in a column. An empty result means the column cannot be
// edited, since createEditor then makes no editor. Both views share this table, so renaming in
// column 0 of the location tree takes the free pattern.
QString ZorletBrowserItemDelegate::editPattern(int column)
{
    switch (column) {
    case 0: case 1: case 2: case 3: case 5: case 6: case 8: case 9: case 10: case 14:
        return QStringLiteral(".*");
    case 4:
        // The point and at least one digit after it are required, digits before it are optional:
        // "128.5" and ".5" both match.
        return QStringLiteral("[0-9]*\\.[0-9]+");
    case 13:
        // Up to four digits, and none at all also matches, so the field can be emptied.
        return QStringLiteral("([0-9]{,4})");
    default:
        return QString();
    }
}

void ZorletBrowserItemDelegate::closeEditorSlot(QWidget*, QAbstractItemDelegate::EndEditHint)
{
    if (m_controller)
        m_editKeyboardState.reset();
}

ZorletBrowserItemDelegate::BrowserViewType ZorletBrowserItemDelegate::_locateCurrentViewType() const
{
    if (!m_currentViewProperty)
        return NoView;
    const vyr::ref_ptr<Translator> translator = m_currentViewProperty->translator();
    auto* list = dynamic_cast<StringListTranslator*>(translator.get());
    if (!list)
        return NoView;
    const int index = list->index();
    // The index is checked against the enum's bounds before the cast, so a list position outside
    // them counts as NoView.
    return index >= NoView && index <= MaxViewType ? BrowserViewType(index) : NoView;
}

// Returns null for NoView or without a controller, so callers check the view before asking for its
// selection model.
QTreeView* ZorletBrowserItemDelegate::_viewForType(BrowserViewType type) const
{
    if (!m_controller)
        return nullptr;
    if (type == LocationView)
        return m_controller->locationTree();
    if (type == FileListView)
        return m_controller->fileList();
    return nullptr;
}

// Compares model pointers, so only indexes taken directly from the controller's two models are
// recognised; an invalid index has no model and gives NoView.
ZorletBrowserItemDelegate::BrowserViewType ZorletBrowserItemDelegate::viewTypeOf(const QModelIndex& index) const
{
    if (!m_controller || !index.model())
        return NoView;
    if (index.model() == m_controller->locationModel())
        return LocationView;
    if (index.model() == m_controller->songTableModel())
        return FileListView;
    return NoView;
}

// Focus here means the view named by the current-view property, not Qt's keyboard focus. The value
// is the one last stored by paint.
bool ZorletBrowserItemDelegate::_indexModelHasFocus(const QModelIndex& index) const
{
    return m_currentViewType != NoView && m_currentViewType == viewTypeOf(index);
}

bool ZorletBrowserItemDelegate::_isIndexCurrent(const QModelIndex& index) const
{
    QTreeView* view = _viewForType(viewTypeOf(index));
    if (!view || !view->selectionModel())
        return false;
    const QModelIndex current = view->selectionModel()->currentIndex();
    // The column is left out on purpose of the row test: with the current index in column 2, the
    // cells in columns 0 and 5 of that row count as current too.
    return current.isValid() && current.parent() == index.parent() && current.row() == index.row();
}

bool ZorletBrowserItemDelegate::_isIndexSelected(const QModelIndex& index) const
{
    QTreeView* view = _viewForType(viewTypeOf(index));
    return view && view->selectionModel() && view->selectionModel()->isSelected(index);
}

bool ZorletBrowserItemDelegate::_isIndexRetained(const QModelIndex& index) const
{
    // The NoView test also guards the controller pointer used below, as viewTypeOf gives NoView
    // when there is no controller.
    if (viewTypeOf(index) == NoView || !index.isValid())
        return false;
    return index == m_controller->rememberedCrate() || index == m_controller->rememberedPlaylist();
}

QColor ZorletBrowserItemDelegate::colorOf(QObjColorProperty* property) const
{
    return property ? property->color() : QColor();
}

// Picks one colour pair by priority: selected and current, then remembered, then merely selected.
// A remembered crate that is selected but not current therefore keeps the remembered colours. A
// row in none of these states leaves the palette untouched.
void ZorletBrowserItemDelegate::_tunePaletteForIndex(QPalette& palette, const QModelIndex& index) const
{
    const bool active = _indexModelHasFocus(index);
    const bool selected = _isIndexSelected(index);
    QObjColorProperty* highlight = nullptr;
    QObjColorProperty* text = nullptr;
    if (selected && _isIndexCurrent(index)) {
        highlight = active ? m_current : m_inactiveCurrent;
        text = m_currentText;
    } else if (_isIndexRetained(index)) {
        highlight = active ? m_retained : m_inactiveRetained;
        text = m_retainedText;
    } else if (selected) {
        highlight = active ? m_highlight : m_inactiveHighlight;
        text = m_highlightedText;
    } else {
        return;
    }
    // All three groups get the same brushes, because active or inactive was already decided by the
    // current view; otherwise the style would choose again by the state of the window.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setBrush(group, QPalette::Highlight, QBrush(colorOf(highlight)));
        palette.setBrush(group, QPalette::HighlightedText, QBrush(colorOf(text)));
    }
}

void ZorletBrowserItemDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // A current row that is not selected is drawn plain. Returning here also keeps the remembered
    // branch below from turning the selected state back on.
    if (_isIndexCurrent(index) && !_isIndexSelected(index)) {
        option->state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        _tunePaletteForIndex(option->palette, index);
        return;
    }
    if (_isIndexRetained(index)) {
        option->state &= ~QStyle::State_HasFocus;
        // The style fills with the Highlight brush only for selected items, so a remembered row is
        // marked selected for drawing. The real selection is not changed.
        option->state |= QStyle::State_Selected;
    }
    _tunePaletteForIndex(option->palette, index);
}

void ZorletBrowserItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const
{
    // Refreshed on each paint, so the active and inactive colours follow a change of view at the
    // next repaint.
    m_currentViewType = _locateCurrentViewType();
    if (!m_controller || viewTypeOf(index) != FileListView) {
        // The base paint calls the virtual initStyleOption, so tree rows still get their colours
        // from this class.
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const MediaItemPtr item = m_controller->songTableModel()->itemAtRow(index.row());
    const QString analysed = m_controller->currentAnalysisText();
    // The bar replaces the cell only in the row whose song path equals the text of the running
    // analysis; an empty text matches no row.
    if (index.column() == MediaItem::BpmColumn && item && item->song() && !analysed.isEmpty()
        && analysed == item->song()->fullPath()) {
        const float progress = m_controller->currentFileProgress();
        QStyleOptionProgressBar bar;
        bar.state = QStyle::State_Enabled;
        bar.direction = QApplication::layoutDirection();
        bar.rect = cell.rect;
        bar.fontMetrics = QApplication::fontMetrics();
        bar.palette = cell.palette;
        _tunePaletteForIndex(bar.palette, index);
        bar.minimum = 0;
        bar.maximum = 100;
        // Written as a negated comparison so that NaN, like a negative value, becomes 0. Otherwise
        // the value is capped and rounded down: 42.7 gives 42 and 130 gives 100.
        bar.progress = !(progress >= 0.0f) ? 0 : int(std::floor(std::min(progress, 100.0f)));
        bar.text = QString::asprintf("%d%%", bar.progress);
        bar.textAlignment = Qt::AlignCenter;
        bar.textVisible = false;
        QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter);
        return;
    }
    QStyledItemDelegate::paint(painter, cell, index);
}

QWidget* ZorletBrowserItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                                 const QModelIndex& index) const
{
    const QString pattern = editPattern(index.column());
    if (pattern.isEmpty())
        return nullptr;
    auto* editor = new QLineEdit(parent);
    QPalette palette = m_controller ? m_controller->palette() : editor->palette();
    // Odd rows take the alternate base colour, so the editor blends with the striped row under it.
    if (index.row() % 2 == 1)
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setBrush(group, QPalette::Base, palette.color(group, QPalette::AlternateBase));
    editor->setPalette(palette);
    editor->setFrame(false);
    // The validator is a child of the editor and is deleted with it.
    editor->setValidator(new QRegExpValidator(QRegExp(pattern), editor));
    bindToRow(editor, index);
    m_editKeyboardState.raise();
    return editor;
}

void ZorletBrowserItemDelegate::bindToRow(QWidget* editor, const QModelIndex& index) const
{
    if (viewTypeOf(index) != FileListView)
        return;
    // A row still filling in shows no song: no item yet, or the record of a
    // file listed but not read yet, which its tags fill in where it stands
    // (what a deck reported into it meanwhile makes it no less so). An
    // editor begun there edits no song, whatever comes to the row.
    MediaItemPtr item = m_controller->songTableModel()->itemAtRow(index.row());
    // A null item is stored on purpose: stillOnItsRow refuses a null binding, so nothing typed in
    // such an editor is saved.
    if (item && !(item->song() && item->song()->isRead()))
        item.reset();
    editor->setProperty(EditedRowProperty, QVariant::fromValue(item));
}

bool ZorletBrowserItemDelegate::stillOnItsRow(const QWidget* editor, const QModelIndex& index) const
{
    // Only file-list editors are bound to an item, so edits in the location tree pass without this
    // check.
    if (viewTypeOf(index) != FileListView)
        return true;
    const MediaItemPtr bound = editor->property(EditedRowProperty).value<MediaItemPtr>();
    const MediaItemPtr now = m_controller->songTableModel()->itemAtRow(index.row());
    return bound && bound == now && now->song();
}

void ZorletBrowserItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    const QString text = index.data(Qt::UserRole).toString();
    auto* line = qobject_cast<QLineEdit*>(editor);
    // The row can change under an open editor (a listing filling in, an
    // analysis ending): what the user typed already stays.
    if (!line || line->isModified())
        return;
    qDebug() << "editing" << text;
    // setText clears the modified flag, so text loaded here does not count as typing and
    // setModelData ignores an editor left untouched.
    line->setText(text);
    // Untouched, it edits what it shows now: a row filled in meanwhile.
    bindToRow(line, index);
}

void ZorletBrowserItemDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                             const QModelIndex& index) const
{
    qDebug() << "save column" << index.column();
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!line || !line->isModified())
        return;
    // What was typed belongs to the song the editor showed: a row that was
    // empty (a listing or a tag reading filling in), or took another song
    // meanwhile, gets none of it. Every commit comes here: Return, Tab, the
    // focus leaving, another row made current.
    if (!stillOnItsRow(line, index)) {
        qDebug() << "edit dropped: the row showed no song when edited, or holds another now";
        return;
    }
    QString text = line->text();
    qDebug() << "new data" << text;
    if (const QValidator* validator = line->validator()) {
        int position = 0;
        // Intermediate is refused as well as Invalid: a lone "." in column 4 could still grow into
        // a number, but is not saved as it stands.
        if (validator->validate(text, position) != QValidator::Acceptable) {
            qDebug() << "rejected by validator at" << position;
            return;
        }
    }
    model->setData(index, text, Qt::DisplayRole);
    model->setData(index, text, Qt::EditRole);
}
