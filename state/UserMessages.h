#pragma once
// Messages for the user about things that went wrong with their files or
// music: a track that cannot be opened, a damaged library or mapping that was
// set aside, a save that failed. Any layer posts one; the window takes them at
// its idle pass and shows each in the skin's message box. Messages posted
// before the window exists wait for it.
//
//   vyr::postUserMessage(QStringLiteral("Cannot load \"a.mp3\": the file is empty"));
//
// Every message also goes to the log (as a warning) when posted. Any thread
// may post and take; the queue holds at most MaxPending messages (a flood of
// failures keeps its first ones), and a text already waiting is not queued
// twice. Not for the audio thread: it allocates and locks.

#include <QString>
#include <QStringList>

#include <functional>

namespace vyr {

constexpr int MaxPendingUserMessages = 16;

void postUserMessage(const QString& text);
// The same, for a message whose telling leaves a trace to clear (a mark on
// disk that the user has yet to hear of something): whenTaken runs on the
// taking thread once the message is taken to be shown, and never when the
// full queue drops it.
void postUserMessage(const QString& text, std::function<void()> whenTaken);
// The waiting messages, oldest first; the queue is empty afterwards.
QStringList takeUserMessages();
// Whether any message waits, without locking: an idle pass asks this many
// times a second and prepares a message box only when it is true.
bool userMessagesWaiting() noexcept;

} // namespace vyr
