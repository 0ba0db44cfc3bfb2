#pragma once
// The computer keyboard as a controller device: owns the key input
// assignments, hands every key press and release to the assignments of its
// key, and learns keys three ways: into an assignment selected in the editor,
// to a destination the learner names (completed from the learner's templates,
// with an optional twin on Shift), and as a button that fires only with the
// modifier keys held while it was learned.
//
//   KeyboardDevice keys(0, "Keyboard", map, learner, editor, timer);
//   KeyInputAssignment* a = keys.createAssignment(2);
//   a->readXml(element);
//   keys.handleKeyEvent(KeyEvent::fromKey(true, Qt::Key_Space, 65, false));
//
// Among the assignments of one key, those that tell their expression (learned
// as buttons) take precedence: while one exists, the others are not asked.
//
// Threads: the device and its assignments belong to the thread that built the
// device (the main thread). A call of a void operation from another thread is
// posted to the engine idle through the timer (dropped with a warning without
// one); createAssignment and assignments are refused there, and removeAssignment
// is posted and answers false.

#include "controllers/ControllerDevice.h"
#include "core/KeyEvent.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

class KeyInputAssignment;
class ZorletTimer;

class KeyboardDevice : public ControllerDevice
{
public:
    // Keys with a meaning of their own while learning.
    enum : int32_t {
        KeyEscape = 0x01000000,
        KeyBackspace = 0x01000003,
        KeyReturn = 0x01000004,
        KeyEnter = 0x01000005,
        KeyDelete = 0x01000007,
        KeyShift = 0x01000020,
        KeyControl = 0x01000021,
        KeyAlt = 0x01000023,
        KeyCapsLock = 0x01000024,
        KeyF1 = 0x01000030,
        KeyF12 = 0x0100003B,
    };
    static constexpr const char* ShiftStatePath = "/Engine/ControlStates/Shift";
    static constexpr const char* ControlStatePath = "/Engine/ControlStates/Control";
    static constexpr const char* AltStatePath = "/Engine/ControlStates/Alt";

    // Registers with the learner when there is one. timer (may be null)
    // carries calls from other threads to the main thread.
    KeyboardDevice(int32_t deviceNumber, const QString& deviceName, StateMap* map, AssignmentLearner* learner,
                   AssignmentOperator* editor, ZorletTimer* timer = nullptr);
    ~KeyboardDevice() override;

    // ControllerDevice
    void rebuildAssignmentTables() override;
    void setLearnTarget(const QString& destinationPath, const QString& shiftDestinationPath,
                        const QString& feedbackSourcePath, int32_t nextAssignmentNumber, int32_t learnKind,
                        int32_t buttonLearnMode) override;
    void removeAssignmentsForDestination(const QString& destinationPath, const QString& shiftDestinationPath,
                                         const QString& feedbackSourcePath) override;
    void selectLearnAssignment(AssignmentTranslator* translator, int32_t deviceKind) override;
    void setButtonLearnTarget(const QString& path, int32_t nextAssignmentNumber) override;
    void removeAssignmentsWithPath(const QString& path) override;
    void stopLearning() override;
    bool removeAssignment(const QString& nodePath) override;
    void clearAssignments(bool all) override;

    // A key press or release: a running learn may take it; otherwise the
    // assignments of its key get it. acted, when given, receives the
    // assignments that took the event.
    virtual void handleKeyEvent(const KeyEvent& event, std::vector<KeyInputAssignment*>* acted = nullptr);
    virtual KeyInputAssignment* createAssignment(int32_t assignmentNumber);
    virtual void deleteAssignment(KeyInputAssignment* assignment);
    // The assignments in creation order; the device keeps owning them.
    virtual std::vector<KeyInputAssignment*> assignments() const;

    bool learnActive() const { return m_learnActive; }
    bool buttonLearnActive() const { return m_buttonLearnActive; }
    KeyInputAssignment* learnTarget() const { return m_learnTarget; }
    int32_t nextLearnNumber() const { return m_nextLearnNumber; }
    int32_t nextButtonLearnNumber() const { return m_nextButtonLearnNumber; }
    // True on the thread that built the device, where its lists may be read.
    bool onOwnerThread() const { return onOwnThread(); }
    // The key value an assignment is filed under: its scan code or key code.
    static int32_t keyValueOf(const KeyInputAssignment& assignment);

private:
    struct Token
    {
        KeyboardDevice* device;
    };

    // True when the call came from another thread: then it was posted (or
    // dropped without a timer) and the caller returns.
    bool postedElsewhere(const char* operation, std::function<void(KeyboardDevice&)> call);
    bool onOwnThread() const { return std::this_thread::get_id() == m_thread; }

    bool destinationLearnStep(int32_t key, int32_t scanCode);
    bool selectedLearnStep(int32_t key, int32_t scanCode);
    bool buttonLearnStep(int32_t key, int32_t scanCode);
    KeyInputAssignment* newAssignment(int32_t number);
    // Removes the other assignments of the key x has (x not among them).
    void replaceAssignmentsOfKey(const KeyInputAssignment& x, int32_t pressedKey);
    // Takes the assignments the predicate picks out of the list and deletes
    // them (after releaseDestination when release); true when any was.
    bool removeWhere(const std::function<bool(KeyInputAssignment&)>& pick, bool release, bool firstOnly = false);
    void destroy(KeyInputAssignment* assignment);
    bool controlStatePressed(const char* path) const;

    const std::thread::id m_thread;
    const vyr::ref_ptr<ZorletTimer> m_timer;
    std::shared_ptr<Token> m_token;

    std::vector<KeyInputAssignment*> m_assignments;
    std::map<int32_t, std::vector<KeyInputAssignment*>> m_keyMap;

    bool m_learnActive = false;
    bool m_learnScanCode = false;
    QString m_learnPath;
    QString m_learnShiftPath;
    QString m_learnFeedbackPath;
    int32_t m_learnButtonMode = 0;
    int32_t m_nextLearnNumber = 0;
    KeyInputAssignment* m_learnTarget = nullptr;
    bool m_buttonLearnActive = false;
    QString m_buttonLearnPath;
    int32_t m_nextButtonLearnNumber = 0;
};
