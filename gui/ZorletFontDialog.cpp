/*
 * Builds a scrolling stack of rows, each tying one property to a text field, and carries font
 * strings both ways between them. An edit or a chosen font is written to the property, and the
 * field is refreshed from the property through stateChanged and showText. Both directions share
 * m_lines: the slots find a row by the widget that sent the signal, showText finds it by the
 * property. A row therefore has to be in m_lines before its property is observed, and observing
 * has to stop before the rows are dropped.
 */
#include "gui/ZorletFontDialog.h"

#include "qml/ZorletScriptRoot.h"
#include "translators/StringTranslator.h"
#include "translators/Translator.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QFont>
#include <QFontDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSpacerItem>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

// Every widget made here is a child of lineWidget and is deleted with it. The struct just points
// at them, so copying it into m_lines shares one set of widgets.
void Ui_ZorletFontDialogLine::setupUi(QWidget* lineWidget)
{
    if (lineWidget->objectName().isEmpty())
        lineWidget->setObjectName(QStringLiteral("ZorletFontDialogLine"));
    lineWidget->resize(357, 51);
    verticalLayout = new QVBoxLayout(lineWidget);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(2);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    // Made without a parent, since addLayout below hands it to verticalLayout; its widgets
    // therefore name lineWidget as their parent themselves.
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    staticPathLabel = new QLabel(lineWidget);
    staticPathLabel->setObjectName(QStringLiteral("staticPathLabel"));
    horizontalLayout->addWidget(staticPathLabel);
    pathLineEdit = new QLineEdit(lineWidget);
    pathLineEdit->setObjectName(QStringLiteral("pathLineEdit"));
    pathLineEdit->setReadOnly(true);
    pathLineEdit->setFrame(false);
    horizontalLayout->addWidget(pathLineEdit);
    verticalLayout->addLayout(horizontalLayout);

    horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    staticFontLabel = new QLabel(lineWidget);
    staticFontLabel->setObjectName(QStringLiteral("staticFontLabel"));
    horizontalLayout_2->addWidget(staticFontLabel);
    fontLineEdit = new QLineEdit(lineWidget);
    fontLineEdit->setObjectName(QStringLiteral("fontLineEdit"));
    fontLineEdit->setFrame(false);
    horizontalLayout_2->addWidget(fontLineEdit);
    browseButton = new QToolButton(lineWidget);
    browseButton->setObjectName(QStringLiteral("browseButton"));
    horizontalLayout_2->addWidget(browseButton);
    applyButton = new QToolButton(lineWidget);
    applyButton->setObjectName(QStringLiteral("applyButton"));
    horizontalLayout_2->addWidget(applyButton);
    verticalLayout->addLayout(horizontalLayout_2);

    line = new QFrame(lineWidget);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    verticalLayout->addWidget(line);

    retranslateUi(lineWidget);
}

void Ui_ZorletFontDialogLine::retranslateUi(QWidget*)
{
    staticPathLabel->setText(QCoreApplication::translate("ZorletFontDialogLine", "Path:"));
    staticFontLabel->setText(QCoreApplication::translate("ZorletFontDialogLine", "Font:"));
    browseButton->setText(QCoreApplication::translate("ZorletFontDialogLine", "..."));
    applyButton->setText(QCoreApplication::translate("ZorletFontDialogLine", "Apply"));
}

namespace {

// A null property and one without a translator both give an empty string, the same as an empty
// font text. A caller that must tell them apart checks the translator first, as showText does.
QString textOf(const Property* property)
{
    vyr::ref_ptr<Translator> translator = property ? property->translator() : nullptr;
    return translator ? translator->string() : QString();
}

} // namespace

// A null root leaves m_map null, and addFontProperty then adds nothing.
ZorletFontDialog::ZorletFontDialog(ZorletScriptRoot* root, QWidget* parent)
    : QDialog(parent), m_root(root), m_map(root ? root->stateMap() : nullptr)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scrollArea = new QScrollArea(this);
    layout->addWidget(m_scrollArea);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    // Gets its owner from setWidget below. The scroll area is not told to resize its widget, so
    // the dialog does it: the height grows in addFontProperty, the width follows the viewport in
    // eventFilter.
    m_inner = new QWidget;
    m_innerLayout = new QVBoxLayout(m_inner);
    // The lines stack at the top; the spacer takes the rest.
    m_innerLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Expanding));
    m_scrollArea->setWidget(m_inner);
    m_scrollArea->viewport()->installEventFilter(this);

    setWindowTitle(tr("Zorlet Font Tuner"));
    m_keyboardState = KeyboardState::create(QStringLiteral("All"), m_root);
}

ZorletFontDialog::~ZorletFontDialog()
{
    // Comes first, so that no change is reported to a dialog whose rows are already gone.
    stopObserving();
    m_keyboardState = KeyboardState();
    m_lines.clear();
    m_map = nullptr;
}

void ZorletFontDialog::addFontProperty(const QString& path, bool platform)
{
    if (!m_map)
        return;
    const QString used = platform ? path + QStringLiteral("_win") : path;
    FontInfo info;
    info.property = m_map->property(used);
    if (!info.property) {
        qWarning().noquote() << "GUI: ZorletFontDialog::addFontProperty(const QString&, bool) no property at" << used;
        return;
    }

    info.widget = new QWidget(m_inner);
    info.ui.setupUi(info.widget);
    info.ui.pathLineEdit->setText(used);
    // All rows share two slots, and lineOf tells them apart by sender. Return in the field and the
    // Apply button lead to the same one.
    connect(info.ui.browseButton, &QToolButton::clicked, this, &ZorletFontDialog::_selectFontTriggered);
    connect(info.ui.fontLineEdit, &QLineEdit::returnPressed, this, &ZorletFontDialog::_applyFontTriggered);
    connect(info.ui.applyButton, &QToolButton::clicked, this, &ZorletFontDialog::_applyFontTriggered);
    m_lines.append(info);
    // The spacer stays last: with the spacer alone the count is 1 and the row goes to index 0, the
    // next one finds a count of 2 and goes to index 1.
    m_innerLayout->insertWidget(m_innerLayout->count() - 1, info.widget);
    // Shown before the size is taken, because a layout leaves hidden widgets out of its size hint.
    info.widget->show();
    m_inner->resize(m_inner->sizeHint());
    // Observed once the line exists: a property with a value is heard at once.
    info.property->addObserver(this);
    showText(info.property.get());
}

// Gives -1 for an object of no row, also for the null sender of a slot called directly, as no
// row's pointers are null after setupUi.
int ZorletFontDialog::lineOf(const QObject* sender) const
{
    for (int i = 0; i < m_lines.size(); ++i) {
        const Ui_ZorletFontDialogLine& ui = m_lines.at(i).ui;
        if (sender == ui.browseButton || sender == ui.applyButton || sender == ui.fontLineEdit)
            return i;
    }
    return -1;
}

void ZorletFontDialog::_selectFontTriggered()
{
    const int line = lineOf(sender());
    if (line >= 0)
        _selectFontForProperty(m_lines.at(line));
}

void ZorletFontDialog::_applyFontTriggered()
{
    const int line = lineOf(sender());
    if (line < 0)
        return;
    const FontInfo& info = m_lines.at(line);
    // Stored as typed: whether it parses is the business of the font's readers.
    if (vyr::ref_ptr<StringTranslator> text = info.property->translator<StringTranslator>())
        text->setString(info.ui.fontLineEdit->text());
}

void ZorletFontDialog::_selectFontForProperty(const FontInfo& line)
{
    // A reference of its own, which the lambda below copies: the property stays alive while the
    // dialog is open, long after this method has returned.
    const vyr::ref_ptr<Property> property = line.property;
    const QString text = textOf(property.get());
    QFont font;
    // Text that does not parse is logged and the dialog starts from the default font; the property
    // keeps its text until a font is chosen.
    if (!font.fromString(text)) {
        qWarning().noquote() << "GUI:" << "ZorletFontDialog::_selectFontForProperty(const FontInfo&)"
                             << "Font is invalid, path:" << QString::fromUtf8(property->path()) << ", font:" << text;
        font = QFont();
    }
    // Modal for the whole application but without an event loop of its own:
    // the skin and the engine's idle keep running while the user chooses.
    auto* dialog = new QFontDialog(font, this);
    dialog->setOption(QFontDialog::DontUseNativeDialog);
    // Frees the dialog whether a font was accepted or not. If the tuner goes first, the dialog
    // goes with it as its child.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    connect(dialog, &QFontDialog::fontSelected, this, [property](const QFont& chosen) {
        // Runs on acceptance, so cancelling changes nothing. The translator is looked up now, not
        // when the dialog opened, as the value may have changed meanwhile; without a string
        // translator the property is given a new string value.
        const QString chosenText = chosen.toString();
        if (vyr::ref_ptr<StringTranslator> translator = property->translator<StringTranslator>())
            translator->setString(chosenText);
        else
            property->setValue(makeStringState(chosenText.toUtf8()), true);
    });
    dialog->show();
}

void ZorletFontDialog::stateChanged(Property* property)
{
    if (QThread::currentThread() != thread()) {
        // Keeps the property alive until the queued call runs. That call reads the value then, so
        // after two quick changes both calls may show the later one.
        vyr::ref_ptr<Property> held(property);
        QMetaObject::invokeMethod(this, [this, held] { showText(held.get()); }, Qt::QueuedConnection);
        return;
    }
    showText(property);
}

void ZorletFontDialog::showText(Property* property)
{
    for (const FontInfo& info : qAsConst(m_lines))
        if (info.property.get() == property) {
            // Without a translator there is nothing to read, and the field keeps its text. setText
            // does not emit returnPressed, so a refresh is not applied back to the property.
            if (property->translator())
                info.ui.fontLineEdit->setText(textOf(property));
            return;
        }
}

bool ZorletFontDialog::eventFilter(QObject* watched, QEvent* event)
{
    // The lines always fill the width, so nothing ever scrolls sideways.
    if (watched == m_scrollArea->viewport() && event->type() == QEvent::Resize)
        m_inner->setFixedWidth(m_scrollArea->viewport()->width());
    return QDialog::eventFilter(watched, event);
}

void ZorletFontDialog::changeEvent(QEvent* event)
{
    // Sent on gaining and on losing activation, so this one call both raises the keyboard state
    // and lowers it.
    if (event->type() == QEvent::ActivationChange)
        m_keyboardState.setRaised(isActiveWindow());
    QDialog::changeEvent(event);
}
