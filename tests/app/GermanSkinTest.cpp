// The running program under the German translation the build makes beside
// it: the default skin's surface and preferences show no text that the
// translation lacks, and the library's column titles fit their default
// widths. Every text of the surface, every effect's labels among them, shows
// whole at every window size and readable from the window a 1024 x 768
// screen opens up, in German and in English.

#include "tests/support/SkinAppFixture.h"

#include "app/RegisterQmlTypes.h"
#include "app/StartupSettings.h"
#include "browser/BrowserDeclarativeItem.h"
#include "browser/ZorletBrowserController.h"
#include "browser/ZorletTreeView.h"
#include "devices/vyrHost.h"
#include "gui/ZorletGUI.h"
#include "qml/ZorletScriptRoot.h"
#include "state/StateMap.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TimeTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QImage>
#include <QJSValue>
#include <QMap>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSettings>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QTranslator>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>

namespace {

QString translationsFolder()
{
    return QFileInfo(QStringLiteral(VESKLIN_BINARY)).absolutePath() + QStringLiteral("/translations");
}

// The translations of a .ts file that lrelease compiles (finished ones).
QStringList translatedTexts(const QString& tsFile)
{
    QStringList texts;
    QFile file(tsFile);
    if (!file.open(QIODevice::ReadOnly))
        return texts;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != QLatin1String("translation"))
            continue;
        const bool finished = xml.attributes().value(QStringLiteral("type")).isEmpty();
        const QString text = xml.readElementText();
        if (finished && !text.isEmpty())
            texts << text;
    }
    return texts;
}

StringListTranslator* listLeaf(StateMap* map, const char* path)
{
    return map->hasProperty(path) ? map->property(path)->translator<StringListTranslator>().get() : nullptr;
}

// The smallest pixel size a label of the skin may shrink to and still be read
// (the skin's fitted labels stop at 6 pt).
constexpr int ReadablePixelSize = 8;

class GermanSkinTest : public SkinAppTest
{
protected:
    // A case of both languages runs untranslated in its English form.
    virtual bool inGerman() const { return true; }

    void SetUp() override
    {
        // The QML types keep the texts of their first registration in this
        // process: the other tests read them in English.
        registerQmlTypes();
        ASSERT_TRUE(german.load(translationFileName(translationsFolder(), QStringLiteral("de_DE"))));
        if (inGerman())
            QCoreApplication::installTranslator(&german);
        germanTexts = translatedTexts(QStringLiteral(VESKLIN_SKINS_FOLDER "/../translations/Vesklin_2_0_de_DE.ts"));
        ASSERT_FALSE(germanTexts.isEmpty());
        // A text with place markers matches whatever fills them.
        const QRegularExpression marker(QStringLiteral("%\\d"));
        for (const QString& text : germanTexts) {
            if (!text.contains(marker))
                continue;
            QStringList parts = text.split(marker);
            for (QString& part : parts)
                part = QRegularExpression::escape(part);
            patterns << QRegularExpression(QLatin1Char('^') + parts.join(QStringLiteral(".*")) + QLatin1Char('$'));
        }
        ASSERT_NO_FATAL_FAILURE(useSkinCopy());
        ASSERT_NO_FATAL_FAILURE(startApp(DesignSize::Fixed));
    }
    void TearDown() override
    {
        SkinAppTest::TearDown();
        QCoreApplication::removeTranslator(&german);
    }

    // What the program holds as names, shown as they are: devices, skins,
    // schemes, languages, snapshots.
    QStringList names() const
    {
        QStringList out;
        StateMap* map = app->stateMap();
        for (const char* path : {"/GUI/SelectSkin", "/GUI/SelectScheme", "/GUI/SelectLanguage", "/Host/AudioDevices",
                                 "/Host/AudioDeviceSampleRates", "/Host/AudioDeviceBufferSizes"})
            if (StringListTranslator* list = listLeaf(map, path))
                out << list->entries();
        // The program's own name for the default device is a text of its own.
        out.removeAll(QString::fromLatin1(vyrHost::DefaultDeviceEntry));
        // The beat clock's devices, after their first entry (no device).
        for (const char* path : {"/Engine/ControllerDevicesControl/MCInDevices",
                                 "/Engine/ControllerDevicesControl/MCOutDevices"})
            if (StringListTranslator* list = listLeaf(map, path))
                out << list->entries().mid(1);
        return out + snapshotNames();
    }

    // A text shown under German is one of the translation's (its numbers
    // filled in), a name, or figures and signs only.
    bool isGerman(const QString& text, const QStringList& known) const
    {
        static const QRegularExpression figures(QStringLiteral("^[\\d\\s\\p{P}\\p{S}]*$"));
        // Same in both languages: the deck letters, the timecode media's
        // generations and the HyperFX pad's slots.
        static const QRegularExpression same(QStringLiteral("^([A-D]|Gen\\d|Deck \\d FX \\d)$"));
        const QString t = text.trimmed();
        if (figures.match(t).hasMatch() || same.match(t).hasMatch() || germanTexts.contains(t)
            || known.contains(t) || t.startsWith(QLatin1Char('/')))
            return true;
        for (const QRegularExpression& pattern : patterns)
            if (pattern.match(t).hasMatch())
                return true;
        return false;
    }

    // The texts of the shown text items under item; the controllers' mapping
    // lists property names, shown as they are.
    static void collectTexts(QQuickItem* item, QStringList& out)
    {
        if (!item || !item->isVisible() || item->objectName().startsWith(QLatin1String("ControllersAssignment")))
            return;
        if (item->inherits("QQuickText") || item->inherits("QQuickTextInput")) {
            const QString text = item->property("text").toString();
            if (!text.isEmpty())
                out << text;
        }
        for (QQuickItem* child : item->childItems())
            collectTexts(child, out);
    }

    // What the choices under item show of their entries, open or not: the
    // preferences' choices and the surface's lists.
    void collectEntries(QQuickItem* item, QStringList& out) const
    {
        if (!item || !item->isVisible())
            return;
        const QVariant path = item->property("path");
        if (path.isValid() && item->property("labelWidth").isValid()) {
            if (StringListTranslator* list = listLeaf(app->stateMap(), path.toString().toUtf8().constData()))
                for (const QString& entry : list->entries()) {
                    QVariant shown = entry;
                    if (item->metaObject()->indexOfMethod("shownEntry(QVariant)") >= 0)
                        QMetaObject::invokeMethod(item, "shownEntry", Q_RETURN_ARG(QVariant, shown),
                                                  Q_ARG(QVariant, entry));
                    out << shown.toString();
                }
        }
        const QVariant listPath = item->property("listPath");
        QObject* leaf = item->property("leaf").value<QObject*>();
        if (listPath.isValid() && leaf) {
            QVariant shown;
            if (leaf->metaObject()->indexOfMethod("shownEntries()") >= 0)
                QMetaObject::invokeMethod(leaf, "shownEntries", Q_RETURN_ARG(QVariant, shown));
            else
                shown = leaf->property("entries");
            out << shown.toStringList();
        }
        for (QQuickItem* child : item->childItems())
            collectEntries(child, out);
    }

    // The name of the item, or of the nearest item around it that has one.
    static QString nameOf(QQuickItem* item)
    {
        while (item && item->objectName().isEmpty())
            item = item->parentItem();
        return item ? item->objectName() : QString();
    }

    // The shown texts under item that are not whole (elided, or glyphs that
    // reach out of the text's own place, which cuts them, or out of the box
    // it sits in), or, where readable is asked, shrunk below a readable
    // size; each with the name of what shows it.
    // Where clipsCut is asked, a text that a clipping item around it (a
    // strip's edge) cuts is not whole either, one wholly cut away is not
    // shown (a scrolled page's rows are cut by design); clip is the place
    // those items leave in the scene.
    static void collectUnreadable(QQuickItem* item, QStringList& out, bool readable = true, bool clipsCut = false,
                                  QRectF clip = QRectF(-1e9, -1e9, 2e9, 2e9))
    {
        if (!item || !item->isVisible() || item->opacity() <= 0.0)
            return;
        // A progress bar's fill shows its bar's text again, cut at the fill's
        // edge on purpose; the bar's own text beneath it is checked.
        if (item->objectName().endsWith(QLatin1String("ProgressFill")))
            return;
        const bool isText = item->inherits("QQuickText");
        const QString text = item->property("text").toString();
        if ((isText || item->inherits("QQuickTextInput")) && !text.isEmpty()) {
            // A fitted label's font is the size it was fitted to.
            QFont font = item->property("font").value<QFont>();
            if (isText) {
                const QJSValue fitted = item->property("fontInfo").value<QJSValue>();
                font.setPointSizeF(fitted.property("pointSize").toNumber());
            }
            const int size = QFontInfo(font).pixelSize();
            // The glyphs' ink: across the advance where the alignment puts
            // it, up and down from the baseline.
            const qreal advance = item->property("contentWidth").toReal();
            const int align = item->property("effectiveHorizontalAlignment").toInt();
            const qreal left = align & Qt::AlignRight     ? item->width() - advance
                               : align & Qt::AlignHCenter ? (item->width() - advance) / 2
                                                          : 0.0;
            const QRectF glyphs = QFontMetricsF(font).tightBoundingRect(text);
            const QRectF ink(left, item->baselineOffset() + glyphs.top(), advance, glyphs.height());
            const auto inside = [](const QRectF& inner, const QRectF& outer) {
                return inner.left() >= outer.left() - 0.5 && inner.right() <= outer.right() + 0.5
                       && inner.top() >= outer.top() - 0.5 && inner.bottom() <= outer.bottom() + 0.5;
            };
            // The skin's labels cut what reaches out of their place once the
            // text's line is larger than it; a text input clips.
            const bool cuts = item->clip()
                              || (item->inherits("ScalableText")
                                  && (advance > item->width() || item->property("contentHeight").toReal() > item->height()));
            QQuickItem* box = item->parentItem();
            const QRectF inScene = item->mapRectToScene(ink);
            const bool whole = !item->property("truncated").toBool()
                               && (!cuts || inside(ink, QRectF(0, 0, std::floor(item->width()), std::floor(item->height()))))
                               && (!box || inside(item->mapRectToItem(box, ink), QRectF(0, 0, box->width(), box->height())))
                               && inside(inScene, clip);
            if (inScene.intersects(clip) && (!whole || (readable && size < ReadablePixelSize))) {
                out << QStringLiteral("%1=%2 (%3 px%4)")
                           .arg(nameOf(item), text)
                           .arg(size)
                           .arg(whole ? QString() : QStringLiteral(", not whole"));
            }
        }
        if (clipsCut && item->clip())
            clip &= item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        for (QQuickItem* child : item->childItems())
            collectUnreadable(child, out, readable, clipsCut, clip);
    }

    // Opens the preferences over the surface; null when they are not shown.
    QQuickItem* showPreferences()
    {
        vyr::ref_ptr<TwoStateTranslator> show = leaf("/GUI/ShowPreferences")->translator<TwoStateTranslator>();
        if (!show)
            return nullptr;
        show->setOn(true);
        settle();
        QQuickItem* preferences = item(QStringLiteral("PreferencesDialog"));
        return preferences && preferences->isVisible() ? preferences : nullptr;
    }

    // The labels whose drawn glyphs lack ink that the same text shows in a
    // box three times as tall around the same baseline: rows that the
    // label's own box cuts off (a low letter's tail, an accent), each with
    // its name, text and the rows it loses. Labels whose boxes with that
    // room apart do not meet are drawn together, so a few pictures of the
    // view serve them all.
    QStringList inkCutOff(const QList<QQuickItem*>& labels)
    {
        QList<QList<QQuickItem*>> groups;
        const auto reach = [](QQuickItem* label) {
            return sceneRect(label).adjusted(0, -label->height(), 0, label->height());
        };
        for (QQuickItem* label : labels) {
            auto group = std::find_if(groups.begin(), groups.end(), [&](const QList<QQuickItem*>& members) {
                return std::none_of(members.begin(), members.end(),
                                    [&](QQuickItem* other) { return reach(other).intersects(reach(label)); });
            });
            if (group == groups.end())
                groups.append({label});
            else
                group->append(label);
        }
        QStringList out;
        for (const QList<QQuickItem*>& group : groups)
            out << inkCutOffApart(group);
        return out;
    }

    // The pictures inkCutOffApart() reads: the scene as drawn, without the
    // labels, and without them but with a copy of each in a box three times
    // as tall around the same baseline; false when no copy could be made.
    bool copyAndPicture(const QList<QQuickItem*>& labels, const std::function<QImage()>& picture, QImage& drawn,
                        QImage& bare, QImage& whole)
    {
        QQmlComponent component(gui->view()->engine());
        component.setData("import Zorlet 1.0\nScalableText {}", QUrl());
        std::vector<std::unique_ptr<QQuickItem>> copies;
        for (QQuickItem* label : labels) {
            copies.emplace_back(qobject_cast<QQuickItem*>(component.create()));
            QQuickItem* copy = copies.back().get();
            if (!copy) {
                ADD_FAILURE() << component.errorString().toStdString();
                return false;
            }
            copy->setParentItem(rootItem());
            copy->setVisible(false);
            for (const char* name : {"text", "font", "color", "fontSizeMode", "minimumPointSize", "minimumPixelSize",
                                     "horizontalAlignment", "verticalAlignment", "elide", "topPadding",
                                     "bottomPadding", "leftPadding", "rightPadding"})
                copy->setProperty(name, label->property(name));
            // The same baseline: a line at the top or bottom keeps its
            // distance from the label's edge.
            const int align = label->property("verticalAlignment").toInt();
            if (align & Qt::AlignTop)
                copy->setProperty("topPadding", label->property("topPadding").toReal() + label->height());
            else if (align & Qt::AlignBottom)
                copy->setProperty("bottomPadding", label->property("bottomPadding").toReal() + label->height());
            const QRectF at = sceneRect(label);
            copy->setPosition(QPointF(at.x(), at.y() - label->height()));
            copy->setSize(QSizeF(label->width(), 3 * label->height()));
            copy->setZ(1e9);
        }
        drawn = picture();
        // Hidden, a label would leave its place in a row, a column or a
        // layout to its neighbours, drawn there in the picture without it:
        // it draws nothing instead.
        QList<qreal> opacities;
        for (QQuickItem* label : labels) {
            opacities << label->opacity();
            label->setOpacity(0);
        }
        bare = picture();
        for (const auto& copy : copies)
            copy->setVisible(true);
        whole = picture();
        for (int index = 0; index < labels.size(); ++index)
            labels[index]->setOpacity(opacities[index]);
        copies.clear();
        settle();
        return true;
    }

    // inkCutOff() for labels whose boxes with room above and below do not
    // meet.
    QStringList inkCutOffApart(const QList<QQuickItem*>& labels)
    {
        // The view draws again only what changed: a picture of the whole
        // scene drawn anew.
        const auto picture = [&] {
            rootItem()->setVisible(false);
            settle();
            rootItem()->setVisible(true);
            settle();
            return gui->view()->grabFramebuffer();
        };
        // What each label shows, to tell whether it changed.
        const auto shownNow = [&] {
            QStringList out;
            for (QQuickItem* label : labels)
                out << label->property("text").toString() + QLatin1Char('|')
                           + label->property("font").value<QFont>().toString();
            return out;
        };
        // The engine tells the surface what it holds in its own time (the
        // master deck it settles on as it starts, say): a scene that changed
        // while it was pictured would read as ink lost, so its pictures are
        // taken again until the scene after them is the one before them.
        QImage drawn, bare, whole;
        for (int attempt = 1;; ++attempt) {
            const QStringList shownBefore = shownNow();
            if (!copyAndPicture(labels, picture, drawn, bare, whole))
                return {};
            if (picture() == drawn && shownNow() == shownBefore)
                break;
            if (attempt == 5) {
                ADD_FAILURE() << "the surface changed each time its labels were pictured, "
                              << nameOf(labels.value(0)).toStdString() << " among them";
                break;
            }
            waitFor([] { return false; }, 200);
            settle();
        }

        const auto distance = [](QRgb a, QRgb b) {
            return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        };
        const qreal scale = drawn.width() / rootItem()->width();
        QStringList out;
        for (QQuickItem* label : labels) {
            const QRectF at = sceneRect(label);
            const QRect area = QRectF(at.x() * scale, (at.y() - at.height()) * scale, at.width() * scale,
                                      3 * at.height() * scale)
                                   .toAlignedRect()
                               & drawn.rect();
            QStringList rows;
            int inked = 0;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                int lost = 0;
                for (int x = area.left(); x <= area.right(); ++x) {
                    const int shown = distance(drawn.pixel(x, y), bare.pixel(x, y));
                    inked += shown > 24;
                    lost += shown <= 8 && distance(whole.pixel(x, y), bare.pixel(x, y)) > 24;
                }
                if (lost > 0)
                    rows << QStringLiteral("%1 px at %2").arg(lost).arg(y - at.y() * scale);
            }
            // A label that draws nothing here cannot tell.
            EXPECT_GT(inked, 0) << nameOf(label).toStdString();
            if (!rows.isEmpty()) {
                out << QStringLiteral("%1=%2 loses %3").arg(nameOf(label), label->property("text").toString(),
                                                              rows.join(QStringLiteral(", ")));
            }
        }
        return out;
    }

    QStringList notGerman(const QStringList& texts) const
    {
        const QStringList known = names();
        QStringList out;
        for (const QString& text : texts)
            if (!isGerman(text, known) && !out.contains(text))
                out << text;
        return out;
    }

    QTranslator german;
    QStringList germanTexts;
    QList<QRegularExpression> patterns;
};

TEST_F(GermanSkinTest, SurfaceAndPreferencesShowNoUntranslatedText)
{
    // The surface with an effect in a slot, as a DJ sees it.
    StringListTranslator* effect = listLeaf(app->stateMap(), "/Engine/Deck1/Mixer/FXRack/FX1/Effect");
    ASSERT_NE(effect, nullptr);
    effect->setIndex(int(effect->entries().indexOf(QStringLiteral("Flanger"))));
    ASSERT_TRUE(settleUntil([&] { return listLeaf(app->stateMap(), "/Engine/Deck1/Mixer/FXRack/FX1/Effect")->index() > 0; }));
    settle();
    QStringList surface;
    collectTexts(rootItem(), surface);
    collectEntries(rootItem(), surface);
    EXPECT_TRUE(surface.contains(QStringLiteral("SPEICHERN..."))) << surface.join(QStringLiteral(" | ")).toStdString();
    auto* browser = qobject_cast<BrowserDeclarativeItem*>(gui->scriptRoot()->browserItem());
    ASSERT_NE(browser, nullptr);
    ASSERT_NE(browser->controller(), nullptr);
    const QHeaderView* header = browser->controller()->fileList()->header();
    for (int section = 0; section < header->count(); ++section)
        if (!header->isSectionHidden(section))
            surface << header->model()->headerData(section, Qt::Horizontal).toString();
    EXPECT_EQ(notGerman(surface), QStringList()) << "the surface";

    QQuickItem* preferences = showPreferences();
    ASSERT_NE(preferences, nullptr);
    for (int page = 0; page < 5; ++page) {
        click(item(QStringLiteral("PreferencesTab%1").arg(page)));
        QStringList shown;
        collectTexts(preferences, shown);
        collectEntries(preferences, shown);
        EXPECT_GT(shown.size(), 8) << page;
        EXPECT_EQ(notGerman(shown), QStringList()) << "preferences page " << page;
    }
}

// A word of the choices as the program in each language shows it.
struct ChoiceWords
{
    const char* language;
    bool german;
    // The HyperFX pad's first entry: no slot.
    const char* noSlot;
    // A preference's answer beside Yes.
    const char* no;
};
void PrintTo(const ChoiceWords& words, std::ostream* out)
{
    *out << words.language;
}

class ChoiceWordsTest : public GermanSkinTest, public ::testing::WithParamInterface<ChoiceWords>
{
protected:
    bool inGerman() const override { return GetParam().german; }
};

TEST_P(ChoiceWordsTest, ThePadWithoutASlotReadsNoneWhileAPreferenceStillReadsNo)
{
    const ChoiceWords& words = GetParam();
    StringListTranslator* slot = listLeaf(app->stateMap(), "/Engine/HyperFX/HyperFXControlFX");
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(slot->entries().value(0), QStringLiteral("No")) << "the stored entry stays as it is";
    slot->setIndex(0);
    settle();
    QQuickItem* chooser = item(QStringLiteral("HyperFXSlot"));
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->property("label").toString(), QString::fromUtf8(words.noSlot));
    // The open list names the same entry so, and the slots by their own names.
    chooser->setProperty("listOpen", true);
    settle();
    QStringList listed;
    for (int index = 0; index < 2; ++index)
        collectTexts(item(QStringLiteral("HyperFXSlotEntry%1").arg(index)), listed);
    EXPECT_EQ(listed, QStringList({QString::fromUtf8(words.noSlot), QStringLiteral("Deck 1 FX 1")}));
    chooser->setProperty("listOpen", false);
    settle();

    vyr::ref_ptr<TwoStateTranslator> quantize = leaf("/Engine/Preferences/QuantizeTo16th")->translator<TwoStateTranslator>();
    ASSERT_TRUE(quantize);
    quantize->setOn(false);
    QQuickItem* preferences = showPreferences();
    ASSERT_NE(preferences, nullptr);
    click(item(QStringLiteral("PreferencesTab2")));
    QQuickItem* choice = item(QStringLiteral("Preferences_QuantizeTo16th"));
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->property("currentText").toString(), QString::fromUtf8(words.no));
}

INSTANTIATE_TEST_SUITE_P(Languages, ChoiceWordsTest,
                         ::testing::Values(ChoiceWords{"English", false, "No", "No"},
                                           ChoiceWords{"German", true, "Keiner", "Nein"}),
                         [](const ::testing::TestParamInfo<ChoiceWords>& info) { return std::string(info.param.language); });

TEST_F(GermanSkinTest, PreferencesTextsShowWholeAndReadable)
{
    // The surface's texts at every window size: SurfaceLabelsTest.
    QQuickItem* preferences = showPreferences();
    ASSERT_NE(preferences, nullptr);
    for (int page = 0; page < 5; ++page) {
        click(item(QStringLiteral("PreferencesTab%1").arg(page)));
        QStringList unreadable;
        collectUnreadable(preferences, unreadable);
        EXPECT_TRUE(unreadable.isEmpty()) << "preferences page " << page << ":\n"
                                          << unreadable.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(GermanSkinTest, ColumnTitlesFitTheirDefaultWidths)
{
    auto* browser = qobject_cast<BrowserDeclarativeItem*>(gui->scriptRoot()->browserItem());
    ASSERT_NE(browser, nullptr);
    ASSERT_NE(browser->controller(), nullptr);
    const QHeaderView* header = browser->controller()->fileList()->header();
    const QFontMetrics metrics = header->fontMetrics();
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    int shown = 0;
    for (int section = 0; section < header->count(); ++section) {
        if (header->isSectionHidden(section))
            continue;
        ++shown;
        const QString title = header->model()->headerData(section, Qt::Horizontal).toString();
        const int width = header->sectionSize(section);
        // Whole beside a sort arrow, where the style draws the title, and
        // uncut where the header elides it.
        QStyleOptionHeader option;
        option.initFrom(header);
        option.state |= QStyle::State_Horizontal;
        option.orientation = Qt::Horizontal;
        option.section = section;
        option.text = title;
        option.sortIndicator = QStyleOptionHeader::SortDown;
        option.rect = QRect(0, 0, width, header->height());
        const QRect label = header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header);
        EXPECT_LE(metrics.horizontalAdvance(title), label.width()) << title.toStdString() << " in " << width;
        EXPECT_EQ(metrics.elidedText(title, Qt::ElideRight, width - 2 * margin), title) << title.toStdString();
    }
    EXPECT_GT(shown, 5);
}

// The surface in the English program (false) and the German one (true).
class SurfaceLabelsTest : public GermanSkinTest, public ::testing::WithParamInterface<bool>
{
protected:
    bool inGerman() const override { return GetParam(); }

    static QByteArray slotPath(int slot, const char* leafName)
    {
        return "/Engine/Deck" + QByteArray::number(slot / 4 + 1) + "/Mixer/FXRack/FX" + QByteArray::number(slot % 4 + 1)
               + "/" + leafName;
    }
    QStringList slotTexts(const char* leafName) const
    {
        QStringList out;
        for (int slot = 0; slot < 16; ++slot) {
            vyr::ref_ptr<Property> p = leaf(slotPath(slot, leafName));
            vyr::ref_ptr<StringTranslator> t = p ? p->translator<StringTranslator>() : nullptr;
            out << (t ? t->string() : QString());
        }
        return out;
    }

    // Every offered effect in a slot of its own, the first ones twice, with
    // the labels it gives its slot.
    void putEveryEffectInASlot()
    {
        StringListTranslator* list = listLeaf(app->stateMap(), slotPath(0, "Effect").constData());
        ASSERT_NE(list, nullptr);
        const int effects = int(list->entries().size()) - 1;
        ASSERT_GE(effects, 13);
        ASSERT_LE(effects, 16);
        for (int slot = 0; slot < 16; ++slot)
            listLeaf(app->stateMap(), slotPath(slot, "Effect").constData())->setIndex(1 + slot % effects);
        ASSERT_TRUE(settleUntil([&] { return !slotTexts("ParamButtonLabel").contains(QString()); }))
            << slotTexts("ParamButtonLabel").join(QLatin1Char('|')).toStdString();
        settle();
    }

    // Every deck playing a track hours long, its title and artist with
    // letters that reach high and low.
    void playLongTracks()
    {
        for (int deck = 1; deck <= 4; ++deck) {
            const QByteArray base = "/Engine/Deck" + QByteArray::number(deck) + "/Deck/";
            leaf(base + "SongName")->translator<StringTranslator>()->setString(QStringLiteral("Ångström Jig"));
            leaf(base + "ArtistName")->translator<StringTranslator>()->setString(QStringLiteral("Åsa Quigley"));
            leaf(base + "ElapsedTime")->translator<TimeTranslator>()->setTime(1, 23, 45, 67);
            leaf(base + "RemainingTime")->translator<TimeTranslator>()->setTime(12, 34, 56, 78);
        }
    }

    // The shown texts under item.
    static void collectLabels(QQuickItem* item, QList<QQuickItem*>& out)
    {
        if (!item || !item->isVisible() || item->opacity() <= 0.0)
            return;
        if (item->inherits("QQuickText") && !item->property("text").toString().isEmpty())
            out << item;
        for (QQuickItem* child : item->childItems())
            collectLabels(child, out);
    }

    // Every entry of the rightmost slot's open effect list, scrolled through:
    // whole, and readable where asked.
    void checkEffectList(const QSize& size, bool readable)
    {
        QQuickItem* chooser = item(QStringLiteral("Deck4FX4Effect"));
        ASSERT_NE(chooser, nullptr);
        chooser->setProperty("listOpen", true);
        settle();
        QQuickItem* popup = item(QStringLiteral("Deck4FX4EffectList"));
        ASSERT_TRUE(popup && popup->isVisible());
        const QRectF inScene = sceneRect(popup);
        EXPECT_GE(inScene.left(), 0.0) << size.width();
        EXPECT_LE(inScene.right(), rootItem()->width()) << size.width();
        QQuickItem* entries = popup->childItems().value(0);
        ASSERT_TRUE(entries && entries->inherits("QQuickListView"));
        const int count = chooser->property("count").toInt();
        ASSERT_GT(count, 10);
        QStringList unreadable;
        for (int index = 0; index < count; ++index) {
            QMetaObject::invokeMethod(entries, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 0));
            settle();
            QQuickItem* entry = item(QStringLiteral("Deck4FX4EffectEntry%1").arg(index));
            ASSERT_NE(entry, nullptr) << index;
            collectUnreadable(entry, unreadable, readable);
        }
        EXPECT_EQ(unreadable, QStringList()) << "the effect list at " << size.width() << " x " << size.height();
        chooser->setProperty("listOpen", false);
        settle();
    }

    // The threshold of the first timecode input, drawn with its right border.
    void checkThresholdField(const QSize& size)
    {
        QQuickItem* threshold = item(QStringLiteral("PreferencesTimecodeThreshold1"));
        ASSERT_TRUE(threshold && threshold->isVisible());
        QQuickItem* box = nullptr;
        for (QQuickItem* child : threshold->childItems())
            if (child->isVisible() && (child->objectName() == QLatin1String("PreferencesChoiceBox")
                                       || child->objectName() == QLatin1String("PreferencesNumberField")))
                box = child;
        ASSERT_NE(box, nullptr);
        QObject* border = box->property("border").value<QObject*>();
        ASSERT_NE(border, nullptr);
        const QRgb line = border->property("color").value<QColor>().rgb();
        const QImage picture = gui->view()->grabFramebuffer();
        const qreal scale = picture.width() / rootItem()->width();
        const QRectF edges = sceneRect(box);
        const int top = int(std::ceil(edges.top() * scale)) + 3;
        const int bottom = int(std::floor(edges.bottom() * scale)) - 3;
        ASSERT_LT(top, bottom);
        // The rows where a border line is drawn near the given edge.
        const auto lined = [&](qreal edge) {
            const int x = int(std::floor(edge * scale));
            int rows = 0;
            for (int y = top; y <= bottom; ++y)
                for (int column = x - 1; column <= x + 1; ++column)
                    if (column >= 0 && column < picture.width() && picture.pixel(column, y) == line) {
                        ++rows;
                        break;
                    }
            return rows;
        };
        ASSERT_EQ(lined(edges.left()), bottom - top + 1) << "the threshold field's left edge";
        EXPECT_EQ(lined(edges.right() - 1.0 / scale), bottom - top + 1)
            << "the threshold field's right edge at " << size.width() << " x " << size.height() << " ("
            << edges.left() << " .. " << edges.right() << ")";
    }
};

TEST_P(SurfaceLabelsTest, EveryTextShowsWholeAndReadableAtEveryWindowSize)
{
    ASSERT_NO_FATAL_FAILURE(putEveryEffectInASlot());
    // The racks show the effects' own labels, in the program's language.
    const auto showsEffectLabels = [&] {
        QStringList shown;
        for (int rack = 1; rack <= 4; ++rack)
            collectTexts(item(QStringLiteral("FXRack%1").arg(rack)), shown);
        QStringList missing;
        for (const QString& label : slotTexts("ParamButtonLabel") + slotTexts("ParamKnobLabel"))
            if (!label.isEmpty() && !shown.contains(QCoreApplication::translate("ValueText", label.toUtf8().constData())))
                missing << label;
        EXPECT_EQ(missing, QStringList());
    };
    showsEffectLabels();

    // A German DJ reads the Repeat effect's button as taking a sample.
    if (inGerman()) {
        const int capture = int(slotTexts("ParamButtonLabel").indexOf(QStringLiteral("Capture")));
        ASSERT_GE(capture, 0);
        QQuickItem* button = item(QStringLiteral("Deck%1FX%2ParamButton").arg(capture / 4 + 1).arg(capture % 4 + 1));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->property("label").toString(), QStringLiteral("Sampeln"));
    }

    // At the design size, as the window opens on a 1366 x 768 and on a
    // 1024 x 768 screen under a window manager's frame, at the smallest
    // window the program allows and in a wide, low one: whole everywhere,
    // readable where the surface is drawn at least at the 1024 x 768
    // screen's scale.
    const QList<QSize> sizes{QSize(1280, 800), QSize(1188, 743), QSize(1022, 638), QSize(800, 541), QSize(1280, 541)};
    const double smallScreenScale = std::min(1022 / 1280.0, 638 / 800.0);
    const auto readableAt = [&](const QSize& size) {
        return std::min(size.width() / 1280.0, size.height() / 800.0) >= smallScreenScale;
    };
    // The library at work: an analysis and a folder adding at once, with
    // the texts the library gives them for a long path.
    const QString analysed = QCoreApplication::translate("Browser", "Analyzing %1 (%2/%3 - %4%)",
                                                         "%1=song name, %2=analyzed song count, %3=total song countto analyze, 4=total percents");
    const QString counted = QStringLiteral("(12/345 - 67%)");
    const QString adding = QCoreApplication::translate("Browser", "Adding: %1 ", "%1=path to folder");
    const QString folder = QStringLiteral("/home/dj/Musik/Ausgewählte Sets für lange Nächte/Neuzugänge");
    leaf("/Engine/Browser/BrowserAnalyzeProgressInfo")
        ->translator<StringTranslator>()
        ->setString(analysed.arg(QStringLiteral("Musik/Ausgewählte Sets für lange Nächte/Ångström Jig (Extended Mix).wav"))
                        .arg(12)
                        .arg(345)
                        .arg(67));
    leaf("/Engine/Browser/BrowserAddingProgressInfo")->translator<StringTranslator>()->setString(adding.arg(folder));
    leaf("/Engine/Browser/BrowserAddingProgressVisible")->translator<TwoStateTranslator>()->setOn(true);
    // What a bar draws: its text, or the text with the middle of its path
    // left out; its beginning, and the count and percent, always.
    const auto checkBar = [&](const char* name, const QString& head, const QString& tail, const QSize& size) {
        QStringList shown;
        collectTexts(item(QLatin1String(name)), shown);
        EXPECT_FALSE(shown.isEmpty()) << name;
        for (const QString& text : shown)
            EXPECT_TRUE(text.startsWith(head) && text.trimmed().endsWith(tail.trimmed()))
                << name << " at " << size.width() << " x " << size.height() << ": " << text.toStdString();
    };
    // The snapshot strip shows whole buttons only, none under its arrows.
    const auto checkSnapshots = [&](const QSize& size) {
        QQuickItem* list = item(QStringLiteral("SnapshotList"));
        ASSERT_NE(list, nullptr);
        const QRectF room = sceneRect(list).adjusted(-0.5, -0.5, 0.5, 0.5);
        int shown = 0;
        for (QQuickItem* snapshot : list->property("contentItem").value<QQuickItem*>()->childItems()) {
            if (!snapshot->objectName().startsWith(QLatin1String("Snapshot_")) || !snapshot->isVisible()
                || snapshot->opacity() <= 0.0 || !sceneRect(snapshot).intersects(room))
                continue;
            ++shown;
            EXPECT_TRUE(room.contains(sceneRect(snapshot)))
                << snapshot->objectName().toStdString() << " at " << size.width() << " x " << size.height();
            for (const char* arrow : {"SnapshotPageBack", "SnapshotPageForward"})
                EXPECT_FALSE(sceneRect(snapshot).intersects(sceneRect(item(QLatin1String(arrow)))))
                    << snapshot->objectName().toStdString() << " under " << arrow;
        }
        EXPECT_GT(shown, 2) << size.width() << " x " << size.height();
    };
    playLongTracks();
    // More snapshots than the strip holds in a small window.
    while (snapshotNames().size() < 12) {
        vyr::ref_ptr<TwoStateTranslator> add = leaf("/Engine/Snapshots/AddSnapshot")->translator<TwoStateTranslator>();
        ASSERT_TRUE(add);
        add->setOn(true);
        add->setOn(false);
        settle();
    }
    settle();
    ASSERT_TRUE(item(QStringLiteral("LibraryAnalysisProgress"))->isVisible());
    ASSERT_TRUE(item(QStringLiteral("LibraryAddingProgress"))->isVisible());
    for (int deck = 1; deck <= 4; ++deck) {
        EXPECT_EQ(item(QStringLiteral("Deck%1Elapsed").arg(deck))->property("text").toString(), QStringLiteral("01:23:45"));
        EXPECT_EQ(item(QStringLiteral("Deck%1Remaining").arg(deck))->property("text").toString(), QStringLiteral("-12:34:56"));
    }

    // The labels as the effects come, then with every slot's button on (the
    // knob of some effects changes its meaning with it).
    for (const bool buttonsOn : {false, true}) {
        if (buttonsOn) {
            const QStringList knobLabels = slotTexts("ParamKnobLabel");
            for (int slot = 0; slot < 16; ++slot)
                leaf(slotPath(slot, "ParamButtonState"))->translator<TwoStateTranslator>()->setOn(true);
            ASSERT_TRUE(settleUntil([&] { return slotTexts("ParamKnobLabel") != knobLabels; }));
            settle();
            showsEffectLabels();
        }
        for (const QSize& size : sizes) {
            gui->setFixedUISize(size.width(), size.height());
            settle();
            QStringList unreadable;
            collectUnreadable(rootItem(), unreadable, readableAt(size), true);
            EXPECT_TRUE(unreadable.isEmpty())
                << "the surface at " << size.width() << " x " << size.height() << (buttonsOn ? ", buttons on" : "")
                << ":\n" << unreadable.join(QLatin1Char('\n')).toStdString();
            if (!buttonsOn) {
                checkSnapshots(size);
                checkBar("LibraryAnalysisProgress", analysed.left(analysed.indexOf(QLatin1Char('%'))), counted, size);
                checkBar("LibraryAddingProgress", adding.left(adding.indexOf(QLatin1Char('%'))), folder.right(4), size);
                ASSERT_NO_FATAL_FAILURE(checkEffectList(size, readableAt(size)));
            }
        }
    }

    ASSERT_NE(showPreferences(), nullptr);
    click(item(QStringLiteral("PreferencesTab3")));
    for (const QSize& size : {QSize(1280, 800), QSize(1188, 743)}) {
        gui->setFixedUISize(size.width(), size.height());
        settle();
        ASSERT_NO_FATAL_FAILURE(checkThresholdField(size));
    }
}

TEST_P(SurfaceLabelsTest, LettersBelowTheLineShowWholeInTheRacksAndDeckTitlesAtEveryWindowWidth)
{
    // Every effect's name and labels in the racks ("Flanger", "Delay", "Tap"),
    // and titles and artists with letters reaching high and low.
    ASSERT_NO_FATAL_FAILURE(putEveryEffectInASlot());
    playLongTracks();
    settle();
    // From the window a 1024 x 768 screen opens, widened, and grown in
    // proportion, up to the design size and a large screen's; and the
    // smallest window.
    const QList<QSize> sizes{QSize(1022, 638), QSize(1030, 638), QSize(1040, 638), QSize(1050, 638),
                             QSize(1040, 650), QSize(1050, 656), QSize(1280, 800), QSize(1920, 1200),
                             QSize(800, 541)};
    for (const QSize& size : sizes) {
        gui->setFixedUISize(size.width(), size.height());
        settle();
        QList<QQuickItem*> labels;
        for (int index = 1; index <= 4; ++index) {
            collectLabels(item(QStringLiteral("FXRack%1").arg(index)), labels);
            labels << item(QStringLiteral("Deck%1Title").arg(index)) << item(QStringLiteral("Deck%1Artist").arg(index));
        }
        ASSERT_GT(labels.size(), 16 * 5);
        ASSERT_FALSE(labels.contains(nullptr));
        const QStringList cut = inkCutOff(labels);
        EXPECT_TRUE(cut.isEmpty()) << "at " << size.width() << " x " << size.height() << ":\n"
                                   << cut.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_P(SurfaceLabelsTest, EveryTextOfTheDecksMixerAndMasterSectionShowsItsInkWholeAtEveryWindowSize)
{
    // Titles, tempos, speeds and times, the buttons' and knobs' labels, the
    // recorder's word and the master tempo.
    playLongTracks();
    settle();
    // The smallest window, the one a 1024 x 768 screen opens, a step
    // larger, the design size and a large screen's.
    for (const QSize& size :
         {QSize(800, 541), QSize(1022, 638), QSize(1050, 656), QSize(1280, 800), QSize(1920, 1200)}) {
        gui->setFixedUISize(size.width(), size.height());
        settle();
        QList<QQuickItem*> labels;
        for (int index = 1; index <= 4; ++index)
            collectLabels(item(QStringLiteral("Deck%1").arg(index)), labels);
        collectLabels(item(QStringLiteral("Mixer")), labels);
        collectLabels(item(QStringLiteral("MasterBar")), labels);
        ASSERT_GT(labels.size(), 4 * 30);
        const QStringList cut = inkCutOff(labels);
        EXPECT_TRUE(cut.isEmpty()) << "at " << size.width() << " x " << size.height() << ":\n"
                                   << cut.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_P(SurfaceLabelsTest, ALabelThatChangesWhileItIsPicturedIsPicturedAgainNotReadAsCut)
{
    // The engine's word reaches the surface in its own time (the master
    // deck it settles on as it starts, say), also while the ink check takes
    // its pictures: here a title that changes as the check begins.
    playLongTracks();
    settle();
    QQuickItem* title = item(QStringLiteral("Deck1Title"));
    ASSERT_NE(title, nullptr);
    vyr::ref_ptr<StringTranslator> song = leaf("/Engine/Deck1/Deck/SongName")->translator<StringTranslator>();
    ASSERT_TRUE(song);
    QTimer::singleShot(0, title, [&] { song->setString(QStringLiteral("Hot Tub Mix")); });
    EXPECT_EQ(inkCutOff({title}), QStringList());
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("Hot Tub Mix"));
}

INSTANTIATE_TEST_SUITE_P(Languages, SurfaceLabelsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("German") : std::string("English");
                         });

} // namespace

namespace {

// The preferences in the English program (false) and the German one (true).
class PreferenceListsTest : public GermanSkinTest, public ::testing::WithParamInterface<bool>
{
protected:
    bool inGerman() const override { return GetParam(); }

    // The open lists of the preferences' choices under item.
    static void collectOpenLists(QQuickItem* item, QList<QQuickItem*>& out)
    {
        if (!item || !item->isVisible())
            return;
        if (item->objectName() == QLatin1String("PreferencesChoiceList"))
            out << item;
        for (QQuickItem* child : item->childItems())
            collectOpenLists(child, out);
    }

    // The scheme's colour of an open list's marked row.
    static QRgb markColor() { return QColor(QStringLiteral("#DFEDED")).rgb(); }

    // The entries of the open list whose rows its picture shows marked.
    QList<int> markedEntries(QQuickItem* list)
    {
        const QImage picture = gui->view()->grabFramebuffer();
        const qreal scale = picture.width() / rootItem()->width();
        QQuickItem* entries = list->childItems().value(0);
        QList<int> out;
        for (int index = 0; entries && index < entries->property("count").toInt(); ++index) {
            QQuickItem* row = nullptr;
            QMetaObject::invokeMethod(entries, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, index));
            const QRectF shown = row ? sceneRect(row) & sceneRect(entries) : QRectF();
            // Left of the entry's text, where the mark shows alone.
            const QPoint at = QPointF((shown.left() + 2) * scale, shown.center().y() * scale).toPoint();
            if (shown.height() >= 1 && picture.pixel(at) == markColor())
                out << index;
        }
        return out;
    }

    // Pixels of the open list's unmarked entries in the black of a closed
    // choice's box: another input's rows drawn over the list.
    int overprinted(QQuickItem* list)
    {
        const QImage picture = gui->view()->grabFramebuffer();
        const qreal scale = picture.width() / rootItem()->width();
        const QRect inside = QRectF(sceneRect(list).adjusted(1, 1, -1, -1).topLeft() * scale,
                                    sceneRect(list).adjusted(1, 1, -1, -1).bottomRight() * scale)
                                 .toAlignedRect()
                                 .adjusted(1, 1, -1, -1)
                             & picture.rect();
        int black = 0;
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            // The chosen entry's row is marked, its text in black.
            if (picture.pixel(inside.left(), y) == markColor())
                continue;
            for (int x = inside.left(); x <= inside.right(); ++x) {
                const QRgb pixel = picture.pixel(x, y);
                black += qRed(pixel) < 0x10 && qGreen(pixel) < 0x10 && qBlue(pixel) < 0x10;
            }
        }
        return black;
    }

    // Opens the choice's list by a click on its box and clicks its entry
    // there, as the mouse does: the entry is chosen, no list stays open and
    // no other choice changes. The open list shows no other input's rows.
    void pickByMouse(QQuickItem* page, QQuickItem* choice, int entry)
    {
        const QString name = choice->objectName();
        StringListTranslator* leaf = listLeaf(app->stateMap(), choice->property("path").toString().toUtf8().constData());
        ASSERT_NE(leaf, nullptr) << name.toStdString();
        ASSERT_GT(leaf->entries().size(), entry) << name.toStdString();
        leaf->setIndex(entry == 0 ? 1 : 0);
        settle();
        QMap<QString, int> others;
        for (QQuickItem* other : choices(page)) {
            if (other != choice)
                others[other->objectName()] = other->property("currentIndex").toInt();
        }

        QQuickItem* box = quicktree::find(choice, QStringLiteral("PreferencesChoiceBox"));
        ASSERT_NE(box, nullptr);
        QTest::mouseClick(gui->view(), Qt::LeftButton, Qt::NoModifier, sceneRect(box).center().toPoint());
        settle();
        QList<QQuickItem*> open;
        collectOpenLists(page, open);
        ASSERT_EQ(open.size(), 1) << name.toStdString();
        QQuickItem* list = open.first();
        ASSERT_EQ(list->parentItem(), choice) << name.toStdString();
        EXPECT_EQ(overprinted(list), 0) << name.toStdString() << " at " << rootItem()->width() << " x "
                                        << rootItem()->height();

        QQuickItem* entries = list->childItems().value(0);
        ASSERT_TRUE(entries && entries->inherits("QQuickListView"));
        QQuickItem* row = nullptr;
        QMetaObject::invokeMethod(entries, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, entry));
        ASSERT_NE(row, nullptr) << name.toStdString() << " entry " << entry;
        const QPointF at = sceneRect(row).center();
        ASSERT_TRUE(sceneRect(entries).contains(at)) << name.toStdString() << " entry " << entry;
        QTest::mouseClick(gui->view(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
        settle();

        EXPECT_EQ(leaf->index(), entry) << name.toStdString();
        open.clear();
        collectOpenLists(page, open);
        EXPECT_TRUE(open.isEmpty()) << name.toStdString() << ": " << open.first()->parentItem()->objectName().toStdString()
                                    << " opened";
        for (QQuickItem* other : choices(page)) {
            if (other != choice) {
                EXPECT_EQ(other->property("currentIndex").toInt(), others.value(other->objectName()))
                    << other->objectName().toStdString() << " changed with " << name.toStdString();
            }
        }
    }

    // The preferences' choices with a list of entries under item.
    static QList<QQuickItem*> choices(QQuickItem* item)
    {
        QList<QQuickItem*> out;
        if (!item || !item->isVisible())
            return out;
        if (item->property("labelWidth").isValid() && item->property("count").toInt() > 0)
            out << item;
        for (QQuickItem* child : item->childItems())
            out << choices(child);
        return out;
    }

    // Moves the pointer over the view to at, no button held, as a mouse on
    // its way does: what lies there sees it pass.
    void movePointer(QPointF at)
    {
        QWidget* view = gui->view();
        QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at.toPoint()), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        settle();
    }
    void clickAt(QPointF at)
    {
        QTest::mouseClick(gui->view(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
        settle();
    }

    // The middle of the open list's entry in the scene; a null point when
    // the list shows no such row.
    static QPointF entryAt(QQuickItem* list, int entry)
    {
        QQuickItem* entries = list->childItems().value(0);
        QQuickItem* row = nullptr;
        if (entries)
            QMetaObject::invokeMethod(entries, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, entry));
        return row && sceneRect(entries).contains(sceneRect(row).center()) ? sceneRect(row).center() : QPointF();
    }

    // What a list closed unchanged leaves as it was: the entry of every
    // choice on the page and the format the engine plays in.
    QString settingsOf(QQuickItem* page) const
    {
        QStringList out;
        for (QQuickItem* choice : choices(page))
            out << choice->objectName() + QLatin1Char('=') + choice->property("currentText").toString();
        const EngineAudioFormat format = app->client()->audioFormat();
        return out.join(QStringLiteral(", ")) + QStringLiteral("; the engine at %1 Hz, %2 frames")
                                                    .arg(format.sampleRate)
                                                    .arg(format.blockSize);
    }
};

TEST_P(PreferenceListsTest, AnOpenTimecodeListLiesAboveTheNextInputAndTakesTheClickOnItsEntries)
{
    ASSERT_NE(showPreferences(), nullptr);
    click(item(QStringLiteral("PreferencesTab3")));
    QQuickItem* page = item(QStringLiteral("PreferencesTimecodePage"));
    ASSERT_TRUE(page && page->isVisible());
    for (const QSize& size : {QSize(1280, 800), QSize(1022, 638)}) {
        gui->setFixedUISize(size.width(), size.height());
        settle();
        for (int input = 1; input <= 4; ++input) {
            for (const char* kind : {"Type", "LeadIn", "Threshold"}) {
                QQuickItem* choice = item(QStringLiteral("PreferencesTimecode%1%2").arg(QLatin1String(kind)).arg(input));
                ASSERT_NE(choice, nullptr) << kind << input;
                const int count = choice->property("count").toInt();
                ASSERT_GE(count, 5) << kind << input;
                // The third entry ("Gen3" of the medium) and the last.
                ASSERT_NO_FATAL_FAILURE(pickByMouse(page, choice, 2));
                ASSERT_NO_FATAL_FAILURE(pickByMouse(page, choice, count - 1));
            }
        }
    }
}

TEST_P(PreferenceListsTest, AnOpenTimecodeListMarksTheChosenEntryAndItsKeysStartThere)
{
    ASSERT_NE(showPreferences(), nullptr);
    click(item(QStringLiteral("PreferencesTab3")));
    QQuickItem* page = item(QStringLiteral("PreferencesTimecodePage"));
    ASSERT_TRUE(page && page->isVisible());
    // The list opened by a key or a click, moved and closed by keys: what it
    // chooses, from the third entry ("Gen3" of the medium).
    struct Way
    {
        const char* name;
        bool byClick;
        QList<Qt::Key> keys;
        int chosen;
    };
    const QList<Way> ways{{"Space, Enter", false, {Qt::Key_Space, Qt::Key_Return}, 2},
                          {"Enter, Down, Enter", false, {Qt::Key_Return, Qt::Key_Down, Qt::Key_Return}, 3},
                          {"Space, Up, Space", false, {Qt::Key_Space, Qt::Key_Up, Qt::Key_Space}, 1},
                          {"a click, Enter", true, {Qt::Key_Return}, 2}};
    for (const char* kind : {"Type", "LeadIn", "Threshold"}) {
        QQuickItem* choice = item(QStringLiteral("PreferencesTimecode%1%2").arg(QLatin1String(kind)).arg(1));
        ASSERT_NE(choice, nullptr) << kind;
        StringListTranslator* leaf = listLeaf(app->stateMap(), choice->property("path").toString().toUtf8().constData());
        ASSERT_NE(leaf, nullptr) << kind;
        ASSERT_GE(leaf->entries().size(), 4) << kind;
        QQuickItem* box = quicktree::find(choice, QStringLiteral("PreferencesChoiceBox"));
        ASSERT_NE(box, nullptr) << kind;
        // A click on the label gives the choice the keys.
        const QPointF onLabel = sceneRect(choice).topLeft()
                                + QPointF(choice->property("labelWidth").toReal() / 2, choice->height() / 2);
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(kind) + ", " + way.name);
            leaf->setIndex(2);
            settle();
            QTest::mouseClick(gui->view(), Qt::LeftButton, Qt::NoModifier,
                              (way.byClick ? sceneRect(box).center() : onLabel).toPoint());
            settle();
            ASSERT_TRUE(choice->hasActiveFocus());
            QList<Qt::Key> keys = way.keys;
            if (!way.byClick)
                QTest::keyClick(gui->view(), keys.takeFirst());
            settle();
            QList<QQuickItem*> open;
            collectOpenLists(page, open);
            ASSERT_EQ(open.size(), 1);
            EXPECT_EQ(markedEntries(open.first()), QList<int>{2});
            for (Qt::Key key : keys)
                QTest::keyClick(gui->view(), key);
            settle();
            EXPECT_EQ(leaf->index(), way.chosen);
            open.clear();
            collectOpenLists(page, open);
            EXPECT_TRUE(open.isEmpty());
        }
    }
}

TEST_P(PreferenceListsTest, AListClosedByAClickOnItsBoxOrElsewhereKeepsItsEntryWhereverThePointerPassed)
{
    ASSERT_NE(showPreferences(), nullptr);
    // The smallest windows the lists were seen to change in.
    const QSize size = inGerman() ? QSize(800, 541) : QSize(1022, 638);
    gui->setFixedUISize(size.width(), size.height());
    settle();
    // A second colour scheme, chosen as it is made: the interface page's
    // list has one entry in a new program.
    leaf("/GUI/NewScheme")->translator<StringTranslator>()->setString(QStringLiteral("Second"));
    settle();
    // A list of each page that has one with more than an entry (the
    // controllers' lists name MIDI ports, which the test program has none
    // of): the entry it starts on, the entries the pointer then passes over
    // in the open list, the last one another, and the entry a click then
    // chooses.
    struct Case
    {
        int tab;
        const char* page;
        const char* choice;
        int start;
        QList<int> passedOver;
        int chosen;
    };
    const QList<Case> cases{
        // 48000 Hz, past 88200 to 96000, then 44100.
        {0, "PreferencesAudioPage", "PreferencesSampleRate", 1, {2, 3}, 0},
        // "Second", past "Default", which a click then chooses.
        {1, "PreferencesInterfacePage", "PreferencesScheme", 1, {0}, 0},
        {2, "PreferencesEnginePage", "Preferences_AutoGain", 0, {1, 2, 3}, 4},
        // The medium: the program's vinyl, past its CD and Gen3 to Gen2,
        // then Gen3.
        {3, "PreferencesTimecodePage", "PreferencesTimecodeType1", 3, {4, 2, 1}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        click(item(QStringLiteral("PreferencesTab%1").arg(c.tab)));
        QQuickItem* page = item(QLatin1String(c.page));
        ASSERT_TRUE(page && page->isVisible());
        QQuickItem* choice = quicktree::find(page, QLatin1String(c.choice));
        ASSERT_NE(choice, nullptr);
        StringListTranslator* setting =
            listLeaf(app->stateMap(), choice->property("path").toString().toUtf8().constData());
        ASSERT_NE(setting, nullptr);
        ASSERT_GT(setting->entries().size(), *std::max_element(c.passedOver.begin(), c.passedOver.end()))
            << setting->entries().join(QLatin1Char(',')).toStdString();
        QQuickItem* box = quicktree::find(choice, QStringLiteral("PreferencesChoiceBox"));
        ASSERT_NE(box, nullptr);
        const QPointF onBox = sceneRect(box).center();
        // Inside the page's frame, left of its rows: nothing there takes a
        // click.
        const QPointF emptyPart(sceneRect(page).left() - 6, sceneRect(page).center().y());

        // Starts on the case's entry, opens the list with a click on the box
        // and moves the pointer over the entries: it marks the last one it
        // passed. Null when no list opened or an entry is not shown.
        const auto openAndPassOver = [&]() -> QQuickItem* {
            setting->setIndex(c.start);
            settle();
            clickAt(onBox);
            QList<QQuickItem*> open;
            collectOpenLists(page, open);
            if (open.size() != 1) {
                ADD_FAILURE() << open.size() << " lists open";
                return nullptr;
            }
            for (int entry : c.passedOver) {
                const QPointF at = entryAt(open.first(), entry);
                if (at.isNull()) {
                    ADD_FAILURE() << "entry " << entry << " is not shown";
                    return nullptr;
                }
                movePointer(at);
            }
            EXPECT_EQ(markedEntries(open.first()), QList<int>{c.passedOver.last()}) << "the pointer's entry is marked";
            return open.first();
        };
        for (const char* closedBy : {"its box", "an empty part of the page"}) {
            SCOPED_TRACE(std::string("closed by a click on ") + closedBy);
            setting->setIndex(c.start);
            settle();
            const QString before = settingsOf(page);
            if (!openAndPassOver())
                continue;
            const QPointF at = closedBy == std::string("its box") ? onBox : emptyPart;
            movePointer(at);
            clickAt(at);
            EXPECT_EQ(setting->index(), c.start);
            EXPECT_EQ(settingsOf(page), before);
            QList<QQuickItem*> open;
            collectOpenLists(page, open);
            EXPECT_TRUE(open.isEmpty()) << "the list stays open";
            if (!open.isEmpty()) {
                QTest::keyClick(gui->view(), Qt::Key_Escape);
                settle();
            }
        }

        QQuickItem* list = openAndPassOver();
        if (!list)
            continue;
        const QPointF onChosen = entryAt(list, c.chosen);
        ASSERT_FALSE(onChosen.isNull());
        movePointer(onChosen);
        clickAt(onChosen);
        EXPECT_EQ(setting->index(), c.chosen);
        QList<QQuickItem*> open;
        collectOpenLists(page, open);
        EXPECT_TRUE(open.isEmpty());
        if (setting == listLeaf(app->stateMap(), "/Host/AudioDeviceSampleRates")) {
            EXPECT_EQ(app->client()->audioFormat().sampleRate, setting->entries().value(c.chosen).toUInt())
                << "the engine follows a chosen rate";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, PreferenceListsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("German") : std::string("English");
                         });

} // namespace
