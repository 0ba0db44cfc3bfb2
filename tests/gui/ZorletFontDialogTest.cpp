/*
 * Drives the font tuner, a window with one line per font property, showing the path and the font
 * as text. The fixture builds a ZorletGUI and a ZorletFontDialog on its script root, and tests add
 * lines with addFontProperty. Edits go from the field to the property through the apply button,
 * the return key or a font dialog; changes made to the property elsewhere come back into the
 * field, through the event loop if they were made on another thread. Further tests cover the
 * layout, the keyboard state and the setting that makes the window create its own tuner.
 */
#include "GuiTestSupport.h"

#include "gui/ZorletFontDialog.h"
#include "gui/ZorletKeyboardHandler.h"

#include <QApplication>
#include <QFontDialog>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QPointer>
#include <QToolButton>

#include <thread>

namespace {

// This is the text form of QFont::toString. The second field is the point size, 8, which the test
// of the cancelled dialog expects to find in the dialog.
const char* const LabelFont = "DejaVu Sans,8,-1,5,75,0,0,0,0,0";

// Counts the changes a property reports.
class ChangeCounter : public Property::Observer
{
public:
    // The counter has its initial value before this body runs, so a report made during
    // registration is counted correctly.
    explicit ChangeCounter(Property* property) { property->addObserver(this); }
    // Observing ends here and not in the base destructor, because by then stateChanged would no
    // longer lead to this class.
    ~ChangeCounter() override { stopObserving(); }
    void stateChanged(Property*) override { ++changes; }
    int changes = 0;
};

class ZorletFontDialogTest : public GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // Without the setting the window makes no tuner of its own, so the one below is the only
        // one.
        QSettings().remove(QStringLiteral("ShowFontDialog"));
        gui = std::make_unique<ZorletGUI>(nullptr, map.get(), nullptr, nullptr);
        // The tuner has no parent, so the unique_ptr is its sole owner.
        tuner = std::make_unique<ZorletFontDialog>(gui->scriptRoot(), nullptr);
    }
    void TearDown() override
    {
        // The tuner was given the window's script root, so it goes before the window.
        tuner.reset();
        gui.reset();
        QSettings().remove(QStringLiteral("ShowFontDialog"));
        GuiTest::TearDown();
    }
    void setText(const char* path, const char* text)
    {
        // The write goes through the map and not through the tuner, as a change from elsewhere
        // would.
        map->setPropertyValue(map->property(path).get(), makeStringState(text));
    }
    // The property must already have a value, since one without has no translator to ask.
    QString text(const char* path) { return map->property(path)->translator()->string(); }

    std::unique_ptr<ZorletGUI> gui;
    std::unique_ptr<ZorletFontDialog> tuner;
};

TEST_F(ZorletFontDialogTest, LineShowsThePlatformPathAndItsFontString)
{
    setText("/Scheme/Fonts/Label_win", LabelFont);
    // The flag true adds the platform's ending to the path, here "_win"; false takes the path as
    // it is.
    tuner->addFontProperty(QStringLiteral("/Scheme/Fonts/Label"), true);
    tuner->addFontProperty(QStringLiteral("/Scheme/Fonts/Plain"), false);
    ASSERT_EQ(tuner->lines().size(), 2);
    EXPECT_EQ(tuner->lines().at(0).ui.pathLineEdit->text(), QStringLiteral("/Scheme/Fonts/Label_win"));
    EXPECT_TRUE(tuner->lines().at(0).ui.pathLineEdit->isReadOnly());
    EXPECT_EQ(tuner->lines().at(0).ui.fontLineEdit->text(), QString::fromLatin1(LabelFont));
    EXPECT_EQ(tuner->lines().at(1).ui.pathLineEdit->text(), QStringLiteral("/Scheme/Fonts/Plain"));
    // A property without a value gives an empty field.
    EXPECT_EQ(tuner->lines().at(1).ui.fontLineEdit->text(), QString());
    EXPECT_EQ(tuner->windowTitle(), QStringLiteral("Zorlet Font Tuner"));
}

TEST_F(ZorletFontDialogTest, ApplyWritesOnlyAChangedText)
{
    setText("/Scheme/Fonts/Label_win", LabelFont);
    tuner->addFontProperty(QStringLiteral("/Scheme/Fonts/Label"), true);
    ChangeCounter counter(map->property("/Scheme/Fonts/Label_win").get());
    // Registering may already report the current state, so changes are counted from here and not
    // from 0.
    const int heardAtOnce = counter.changes;
    const Ui_ZorletFontDialogLine& ui = tuner->lines().at(0).ui;
    // The field still holds the stored text, so neither the button nor the return key may write. A
    // needless write would be reported to every observer of the property.
    ui.applyButton->click();
    emit ui.fontLineEdit->returnPressed();
    EXPECT_EQ(counter.changes, heardAtOnce);

    // Stored as typed, valid font or not.
    ui.fontLineEdit->setText(QStringLiteral("not a font"));
    emit ui.fontLineEdit->returnPressed();
    EXPECT_EQ(counter.changes, heardAtOnce + 1);
    EXPECT_EQ(text("/Scheme/Fonts/Label_win"), QStringLiteral("not a font"));
    ui.fontLineEdit->setText(QString::fromLatin1(LabelFont));
    ui.applyButton->click();
    EXPECT_EQ(text("/Scheme/Fonts/Label_win"), QString::fromLatin1(LabelFont));
}

TEST_F(ZorletFontDialogTest, ChangesFromElsewhereUpdateEveryField)
{
    const char* const paths[] = {"/Scheme/Fonts/Artist_win", "/Scheme/Fonts/Song_win", "/Scheme/Fonts/BPM_win"};
    for (const char* path : paths)
        setText(path, LabelFont);
    for (const char* path : {"/Scheme/Fonts/Artist", "/Scheme/Fonts/Song", "/Scheme/Fonts/BPM"})
        tuner->addFontProperty(QString::fromLatin1(path), true);
    // What loading another scheme does: every font property gets a new text.
    int size = 10;
    // The sizes 10, 11 and 12 differ, so a field that took the text of another property would be
    // noticed.
    for (const char* path : paths)
        setText(path, QByteArray("DejaVu Sans,") + QByteArray::number(size++) + ",-1,5,50,0,0,0,0,0");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(tuner->lines().at(i).ui.fontLineEdit->text(), text(paths[i])) << paths[i];
}

TEST_F(ZorletFontDialogTest, ChangeOnAnotherThreadReachesTheFieldOnTheWindowsThread)
{
    setText("/Scheme/Fonts/Label_win", LabelFont);
    tuner->addFontProperty(QStringLiteral("/Scheme/Fonts/Label"), true);
    std::thread writer([this] { setText("/Scheme/Fonts/Label_win", "DejaVu Sans,20,-1,5,50,0,0,0,0,0"); });
    writer.join();
    const QLineEdit* field = tuner->lines().at(0).ui.fontLineEdit;
    // The property has already changed, but the field is still old: the update waits for the event
    // loop of the window's thread, since widgets may be touched on that thread alone.
    EXPECT_EQ(field->text(), QString::fromLatin1(LabelFont));
    EXPECT_TRUE(runUntil([field] { return field->text().startsWith(QStringLiteral("DejaVu Sans,20,")); }));
}

TEST_F(ZorletFontDialogTest, PropertyWithoutValueTakesItsFirstFromTheFontDialog)
{
    tuner->addFontProperty(QStringLiteral("/Scheme/Fonts/New"), true);
    Property* property = map->property("/Scheme/Fonts/New_win").get();
    const Ui_ZorletFontDialogLine& ui = tuner->lines().at(0).ui;
    ui.fontLineEdit->setText(QString::fromLatin1(LabelFont));
    ui.applyButton->click();
    // Applying a text does not give the property its first value, although the text is a valid
    // font. That is left to the font dialog below.
    EXPECT_FALSE(property->translator());

    QFont picked(QStringLiteral("DejaVu Sans"), 14);
    picked.setBold(true);
    LogCapture log;
    ui.browseButton->click();
    // The click returns while the dialog is open, so the test can find it as the active modal
    // widget and operate it.
    auto* dialog = qobject_cast<QFontDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    // A native dialog would be no Qt widget that the test could fill in and accept.
    EXPECT_TRUE(dialog->testOption(QFontDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->parentWidget(), tuner.get());
    dialog->setCurrentFont(picked);
    // The dialog is deleted some time after it closes. The QPointer turns null then, which is what
    // the wait looks for.
    QPointer<QFontDialog> closing(dialog);
    dialog->accept();
    EXPECT_TRUE(runUntil([&closing] { return closing.isNull(); }));
    ASSERT_TRUE(property->translator());
    const QString chosen = text("/Scheme/Fonts/New_win");
    QFont stored;
    // fromString succeeds for a readable font text, so this checks the stored form and not just
    // that something was stored.
    ASSERT_TRUE(stored.fromString(chosen)) << chosen.toStdString();
    EXPECT_EQ(stored.pointSize(), 14);
    EXPECT_TRUE(stored.bold());
    EXPECT_EQ(ui.fontLineEdit->text(), chosen);
    // The empty text it started from is no font.
    EXPECT_EQ(log.of(QtWarningMsg).filter(QStringLiteral("Font is invalid, path: /Scheme/Fonts/New_win")).size(), 1);
}

TEST_F(ZorletFontDialogTest, CancelledFontDialogChangesNothing)
{
    setText("/Scheme/Fonts/Label_win", LabelFont);
    tuner->addFontProperty(QStringLiteral("/Scheme/Fonts/Label"), true);
    tuner->lines().at(0).ui.browseButton->click();
    auto* dialog = qobject_cast<QFontDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    // The dialog opens with the font of the line, so its point size is that of LabelFont.
    EXPECT_EQ(dialog->currentFont().pointSize(), 8);
    QPointer<QFontDialog> closing(dialog);
    dialog->reject();
    EXPECT_TRUE(runUntil([&closing] { return closing.isNull(); }));
    EXPECT_EQ(text("/Scheme/Fonts/Label_win"), QString::fromLatin1(LabelFont));
}

TEST_F(ZorletFontDialogTest, ScrollsOnlyVerticallyAndFillsTheWidth)
{
    // Thirty lines are more than fit even the tallest size below, 600, so the vertical bar must
    // show at each of them.
    for (int i = 0; i < 30; ++i)
        tuner->addFontProperty(QStringLiteral("/Scheme/Fonts/F%1").arg(i), true);
    tuner->show();
    for (const QSize size : {QSize(300, 200), QSize(700, 300), QSize(250, 600)}) {
        tuner->resize(size);
        // The layout and the scroll bars are adjusted by events that follow the resize.
        QCoreApplication::processEvents();
        QScrollArea* area = tuner->scrollArea();
        EXPECT_FALSE(area->horizontalScrollBar()->isVisible()) << size.width();
        EXPECT_TRUE(area->verticalScrollBar()->isVisible()) << size.width();
        // The content is as wide as the viewport, which is the area less the vertical bar. If it
        // were wider, a horizontal bar would be needed.
        EXPECT_EQ(area->widget()->width(), area->viewport()->width()) << size.width();
    }
}

TEST_F(ZorletFontDialogTest, HoldsTheAllKeyboardStateWhileActive)
{
    ASSERT_FALSE(tuner->keyboardState().isNull());
    // A second window is needed to take the activation away from the tuner.
    QWidget other;
    other.show();
    tuner->show();
    // Setting the active window in the application itself spares the test from depending on a
    // window manager.
    QApplication::setActiveWindow(tuner.get());
    EXPECT_EQ(gui->keyboardHandler()->activeStateName(), QStringLiteral("All"));
    QApplication::setActiveWindow(&other);
    EXPECT_NE(gui->keyboardHandler()->activeStateName(), QStringLiteral("All"));
}

TEST_F(ZorletFontDialogTest, WindowMakesTheTunerOnlyWhenTheSettingIsOn)
{
    EXPECT_EQ(gui->fontDialog(), nullptr);
    // The setting is read when the window is constructed, so both objects are destroyed, in the
    // same order as in TearDown, and the window is made anew.
    tuner.reset();
    gui.reset();
    QSettings().setValue(QStringLiteral("ShowFontDialog"), true);
    gui = std::make_unique<ZorletGUI>(nullptr, map.get(), nullptr, nullptr);
    ZorletFontDialog* made = gui->fontDialog();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->isVisible());
    // The number, the first path and the last path pin the window's list of fonts and its order,
    // so a font added to that list must be counted here too.
    ASSERT_EQ(made->lines().size(), 22);
    EXPECT_EQ(made->lines().first().ui.pathLineEdit->text(), QStringLiteral("/Scheme/Browser/Fonts/HeaderView_win"));
    EXPECT_EQ(made->lines().last().ui.pathLineEdit->text(),
              QStringLiteral("/Scheme/Fonts/MessageBox/ContinuousText_win"));
    LogCapture log;
    // The window deletes its tuner along with itself, so made must not be used after this line.
    // TearDown then finds both pointers empty and has nothing left to delete.
    gui.reset();
    EXPECT_EQ(log.of(QtDebugMsg).filter(QStringLiteral("Deleting dialogs...")).size(), 1);
}

} // namespace
