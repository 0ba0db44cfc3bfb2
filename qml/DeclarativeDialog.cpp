/*
 * Hosts a QML view in a frameless dialog and keeps its context properties, keyboard state and
 * closing flag in step with the window. The constructor creates the view first, publishes the
 * context properties and only then loads the source, so the QML finds every name on its first
 * evaluation. Closing by event and ending through done() both set m_closing before the queued
 * deletion runs. Button shortcuts lead through returnValue() to done() with the stored value.
 */
#include "qml/DeclarativeDialog.h"

#include "qml/IScriptHost.h"
#include "qml/MessageBoxButton.h"
#include "qml/ZorletScriptRoot.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWidget>
#include <QScreen>
#include <QShortcut>
#include <QUrl>

#include <algorithm>

DeclarativeDialog::DeclarativeDialog(QWidget* parent, ZorletScriptRoot* root, const QString& qmlFile, bool modal,
                                     const QString& title, QObject* caller, bool loadNow)
    : QDialog(parent, Qt::CustomizeWindowHint | Qt::FramelessWindowHint), m_root(root), m_qmlFile(qmlFile)
{
    m_keyboardState = KeyboardState::create(QStringLiteral("Dialog"), root);
    setModal(modal);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    // QML reaches the dialog through "Dialog"; it must never take it over.
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);

    IScriptHost* host = root ? root->host() : nullptr;
    m_view = host ? host->createDialogView(this) : nullptr;
    if (!m_view)
        m_view = new QQuickWidget(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    QQmlContext* context = m_view->engine()->rootContext();
    context->setContextProperty(QStringLiteral("Zorlet"), root);
    context->setContextProperty(QStringLiteral("Dialog"), this);
    context->setContextProperty(QStringLiteral("Window"), this);
    context->setContextProperty(QStringLiteral("Title"), title);
    setCaller(caller);

    // With loadNow false the creator must call loadSource() itself, and can prepare the view or
    // context before that.
    if (loadNow)
        loadSource();
}

DeclarativeDialog::~DeclarativeDialog()
{
    // Emitted first, while the view and the members are still intact for the receivers.
    emit killMe(this);
    // Cut before the view goes: a caller destroyed along with it would otherwise run
    // publishCaller() on a deleted view.
    disconnect(m_callerGone);
    delete m_view;
    m_view = nullptr;
    m_keyboardState = KeyboardState();
}

void DeclarativeDialog::loadSource()
{
    m_view->setSource(QUrl::fromLocalFile(m_qmlFile));
    m_view->setResizeMode(QQuickWidget::SizeRootObjectToView);
    m_view->show();
    m_view->setFocusPolicy(Qt::StrongFocus);
}

void DeclarativeDialog::setCaller(QObject* caller)
{
    // Drops the watch on the former caller, whose later destruction would otherwise clear the new
    // one.
    disconnect(m_callerGone);
    m_caller = caller;
    // The context holds a bare pointer; a caller that goes first must not be
    // reached through it.
    if (caller)
        m_callerGone = connect(caller, &QObject::destroyed, this, [this] {
            m_caller = nullptr;
            publishCaller();
        });
    publishCaller();
}

void DeclarativeDialog::publishCaller()
{
    m_view->engine()->rootContext()->setContextProperty(QStringLiteral("Caller"), m_caller.data());
}

void DeclarativeDialog::setTitle(const QString& title)
{
    m_view->engine()->rootContext()->setContextProperty(QStringLiteral("Title"), title);
}

void DeclarativeDialog::adjustSize(int newWidth, int newHeight)
{
    const QScreen* s = screen();
    const QSize available = s ? s->availableSize() : QSize(newWidth, newHeight);
    // With 1920 x 1040 available, a request for 3000 x 0 gives 1920 x 1. The inner max keeps the
    // upper bound from falling below 1, which std::clamp requires. Without a screen the request is
    // its own upper bound.
    resize(std::clamp(newWidth, 1, std::max(1, available.width())),
           std::clamp(newHeight, 1, std::max(1, available.height())));
}

void DeclarativeDialog::setChildHasFocus(bool value)
{
    m_childHasFocus = value;
}

// The flag is set before the base call so that slots run by finished() already see isClosing();
// once true it stays true.
void DeclarativeDialog::done(int result)
{
    // QDialog::done hides the dialog and, as it is deleted on close, queues
    // its deletion.
    m_closing = m_closing || testAttribute(Qt::WA_DeleteOnClose);
    QDialog::done(result);
}

void DeclarativeDialog::returnValue()
{
    // Called other than by a registered shortcut, the lookup finds nothing and the dialog stays
    // open.
    const auto value = m_shortcutValues.constFind(qobject_cast<QShortcut*>(sender()));
    if (value != m_shortcutValues.cend())
        done(*value);
}

// A button with two keys and value 1 gets two shortcuts that both answer 1. The value is copied
// here, so later changes to button.value have no effect. The dialog is the shortcuts' parent and
// deletes them.
void DeclarativeDialog::addButtonShortcuts(MessageBoxButton& button)
{
    for (const QKeySequence& key : qAsConst(button.keys)) {
        auto* shortcut = new QShortcut(key, this, nullptr, nullptr, Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &DeclarativeDialog::returnValue);
        m_shortcutValues.insert(shortcut, button.value);
        button.shortcuts.append(shortcut);
    }
}

void DeclarativeDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && !m_childHasFocus) {
        event->accept();
        // Goes through closeEvent(), so a refused close leaves the dialog open.
        close();
        return;
    }
    // Not QDialog's handler: Return must not end a skin's dialog.
    QWidget::keyPressEvent(event);
}

void DeclarativeDialog::showEvent(QShowEvent* event)
{
    m_keyboardState.raise();
    QDialog::showEvent(event);
}

void DeclarativeDialog::hideEvent(QHideEvent* event)
{
    m_keyboardState.reset();
    QDialog::hideEvent(event);
}

void DeclarativeDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange)
        m_keyboardState.setRaised(isActiveWindow());
    QDialog::changeEvent(event);
}

void DeclarativeDialog::closeEvent(QCloseEvent* event)
{
    QDialog::closeEvent(event);
    // Checked after the base handler, which may ignore the event. A dialog closed while hidden
    // doesn't pass through done(), so the flag is needed here too.
    if (event->isAccepted() && testAttribute(Qt::WA_DeleteOnClose))
        m_closing = true;
}
