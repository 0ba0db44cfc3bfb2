/*
 * Lists ALSA sequencer ports and runs MIDI input and output connections, each on a sequencer
 * client of its own. A process-wide set holds the ids of the connections' clients so that listings
 * can pass over them; one mutex guards it together with the text of the last failure. An input's
 * thread polls, decodes and calls the handler, and a byte in a pipe wakes it for stopping. Output
 * is encoded and written on the caller's thread. Both open() functions leave the cleanup of a
 * half-built connection to its destructor, which goes by the fields still at null or -1.
 */
#include "platform/AlsaSeqPorts.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

namespace vyr::platform {

namespace {

const char* const ClientName = "Vesklin";

// Guards ownClients() and lastReason(). It is not recursive, and setReason() and
// isOwnAlsaSeqClient() take it themselves, so neither may be called with it held.
std::mutex& registryLock()
{
    static std::mutex m;
    return m;
}
std::set<int>& ownClients()
{
    static std::set<int> s;
    return s;
}
std::string& lastReason()
{
    static std::string s;
    return s;
}

void setReason(const std::string& why)
{
    std::lock_guard<std::mutex> g(registryLock());
    lastReason() = why;
}

// Opens a client of the program; AlsaSeqUnavailable when the sequencer
// itself cannot be opened.
int openClient(snd_seq_t** seq, int streams, int mode)
{
    // Every failure to open becomes the one code AlsaSeqUnavailable; the ALSA error survives only
    // in the reason text.
    const int r = snd_seq_open(seq, "default", streams, mode);
    if (r < 0) {
        *seq = nullptr;
        setReason(std::string("cannot open the sequencer: ") + snd_strerror(r));
        return AlsaSeqUnavailable;
    }
    snd_seq_set_client_name(*seq, ClientName);
    const int client = snd_seq_client_id(*seq);
    std::lock_guard<std::mutex> g(registryLock());
    ownClients().insert(client);
    return client;
}

void closeClient(snd_seq_t* seq, int client)
{
    if (!seq)
        return;
    snd_seq_close(seq);
    std::lock_guard<std::mutex> g(registryLock());
    ownClients().erase(client);
}

// True when the caller is running on t itself, which here means inside a handler call. Joining
// there would have the thread wait for itself.
bool sameThread(const std::thread& t)
{
    return t.joinable() && t.get_id() == std::this_thread::get_id();
}

} // namespace

// Tests by opening a client and closing it again, so the answer holds only for that moment.
// Success leaves *why and the stored reason as they were.
bool alsaSeqAvailable(std::string* why)
{
    snd_seq_t* seq = nullptr;
    const int r = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    if (r < 0) {
        const std::string reason = std::string("cannot open the sequencer: ") + snd_strerror(r);
        setReason(reason);
        if (why)
            *why = reason;
        return false;
    }
    snd_seq_close(seq);
    return true;
}

std::string alsaSeqUnavailableReason()
{
    // The text is copied while the lock is held, since another thread may replace it at any time.
    std::lock_guard<std::mutex> g(registryLock());
    return lastReason().empty() ? std::string("the sequencer was not opened") : lastReason();
}

bool isOwnAlsaSeqClient(int client)
{
    std::lock_guard<std::mutex> g(registryLock());
    return ownClients().count(client) != 0;
}

bool alsaSeqPortListed(const AlsaSeqPortEntry& entry, MidiDirection direction, int ownPid)
{
    if (entry.client == SND_SEQ_CLIENT_SYSTEM)
        return false;
    // The kernel's loop-back client copies every port's traffic; listing it
    // would only let a mapping talk to itself.
    if (entry.clientName == "Midi Through")
        return false;
    // The set works even when the sequencer gives no pid, and the pid catches clients this process
    // opened by other means. The test for a positive pid keeps an unknown -1 from counting as a
    // match.
    if (isOwnAlsaSeqClient(entry.client) || (entry.clientPid > 0 && entry.clientPid == ownPid))
        return false;
    if (entry.capability & SND_SEQ_PORT_CAP_NO_EXPORT)
        return false;
    // The capabilities are seen from the far port: a source for our input must be readable. Both
    // bits are required, so a port with CAP_READ but no CAP_SUBS_READ is left out.
    const unsigned int need = direction == MidiDirection::Input
                                  ? (SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ)
                                  : (SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    return (entry.capability & need) == need;
}

std::vector<MidiPortInfo> listAlsaSeqPorts(MidiDirection direction, int* error)
{
    std::vector<MidiPortInfo> result;
    if (error)
        *error = 0;
    snd_seq_t* seq = nullptr;
    const int r = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    if (r < 0) {
        setReason(std::string("cannot open the sequencer: ") + snd_strerror(r));
        // Lets the caller tell a missing sequencer from an empty list.
        if (error)
            *error = AlsaSeqUnavailable;
        return result;
    }
    // This short-lived client is not entered in ownClients(), so the loop skips it by its id.
    const int self = snd_seq_client_id(seq);
    const int pid = int(getpid());

    snd_seq_client_info_t* cinfo;
    snd_seq_port_info_t* pinfo;
    // Stack memory that lasts until the function returns; allocating it inside the loops would
    // grow the stack with each client.
    snd_seq_client_info_alloca(&cinfo);
    snd_seq_port_info_alloca(&pinfo);
    // Each query looks for the next number above the one stored, so -1 makes the walk start at
    // client 0, and likewise at port 0 below. A negative result ends the walk.
    snd_seq_client_info_set_client(cinfo, -1);
    while (snd_seq_query_next_client(seq, cinfo) >= 0) {
        const int client = snd_seq_client_info_get_client(cinfo);
        if (client == self)
            continue;
        snd_seq_port_info_set_client(pinfo, client);
        snd_seq_port_info_set_port(pinfo, -1);
        while (snd_seq_query_next_port(seq, pinfo) >= 0) {
            AlsaSeqPortEntry e;
            e.client = client;
            e.port = snd_seq_port_info_get_port(pinfo);
            e.clientName = snd_seq_client_info_get_name(cinfo);
            e.portName = snd_seq_port_info_get_name(pinfo);
            e.capability = snd_seq_port_info_get_capability(pinfo);
            e.clientPid = snd_seq_client_info_get_pid(cinfo);
            if (!alsaSeqPortListed(e, direction, pid))
                continue;
            MidiPortInfo info;
            info.id = MidiPortId::alsa(e.client, e.port);
            info.name = e.portName;
            info.clientName = e.clientName;
            result.push_back(info);
        }
    }
    snd_seq_close(seq);
    return result;
}

// ---------------------------------------------------------------- input

std::unique_ptr<AlsaSeqInput> AlsaSeqInput::open(const MidiPortId& source, MidiInputHandler* handler,
                                                 int* error)
{
    // From here on, each early return destroys the object, and the destructor undoes just the
    // steps that were done. error is written on every path and must not be null. The handler is
    // kept as a bare pointer and called on the input thread, so it must outlive the connection.
    std::unique_ptr<AlsaSeqInput> in(new AlsaSeqInput);
    in->m_source = source;
    in->m_handler = handler;
    if (!source.isValid() || source.backend != MidiPortId::Backend::AlsaSequencer || !handler) {
        *error = -EINVAL;
        return nullptr;
    }
    if (!in->m_codec.isValid()) {
        *error = -ENOMEM;
        return nullptr;
    }
    // Non-blocking, because run() reads until nothing is left and then returns to poll(); a
    // blocking read would not notice the wake pipe.
    const int client = openClient(&in->m_seq, SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK);
    if (client < 0) {
        *error = client;
        return nullptr;
    }
    in->m_client = client;

    int r = snd_seq_alloc_named_queue(in->m_seq, ClientName);
    if (r < 0) {
        *error = r;
        return nullptr; // the destructor closes the client
    }
    in->m_queue = r;

    // Events are stamped with the queue's real time, which starts at zero
    // when the port starts: the stamp is the time since start.
    snd_seq_port_info_t* pinfo;
    snd_seq_port_info_alloca(&pinfo);
    snd_seq_port_info_set_name(pinfo, "Vesklin In");
    // The source writes into this port, hence the write capabilities on an input.
    snd_seq_port_info_set_capability(pinfo, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    snd_seq_port_info_set_type(pinfo, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    snd_seq_port_info_set_timestamping(pinfo, 1);
    snd_seq_port_info_set_timestamp_real(pinfo, 1);
    snd_seq_port_info_set_timestamp_queue(pinfo, in->m_queue);
    r = snd_seq_create_port(in->m_seq, pinfo);
    if (r < 0) {
        *error = r;
        return nullptr;
    }
    in->m_port = snd_seq_port_info_get_port(pinfo);

    r = snd_seq_connect_from(in->m_seq, in->m_port, source.client, source.port);
    // A port that vanished between listing and opening is reported as a missing device.
    if (r < 0) {
        *error = r == -EINVAL || r == -ENOENT ? -ENODEV : r;
        return nullptr;
    }
    // Non-blocking so that the drain loop in stop() ends at an empty pipe; close-on-exec keeps the
    // descriptors out of child processes.
    if (::pipe2(in->m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = -errno;
        return nullptr;
    }
    *error = 0;
    return in;
}

AlsaSeqInput::~AlsaSeqInput()
{
    // Does nothing when the connection is already stopped, which is why a thread left joinable is
    // dealt with separately below.
    stop();
    // After a stop from inside the handler the loop has ended or is ending.
    if (m_thread.joinable()) {
        if (sameThread(m_thread))
            m_thread.detach();
        else
            m_thread.join();
    }
    if (m_seq) {
        // Undoes open() in reverse: subscription, port, queue, then the client that owns them.
        if (m_port >= 0) {
            snd_seq_disconnect_from(m_seq, m_port, m_source.client, m_source.port);
            snd_seq_delete_simple_port(m_seq, m_port);
        }
        if (m_queue >= 0)
            snd_seq_free_queue(m_seq, m_queue);
        closeClient(m_seq, m_client);
    }
    for (int fd : m_wake)
        if (fd >= 0)
            ::close(fd);
}

int AlsaSeqInput::start()
{
    if (m_running.load())
        return 0;
    // Assigning to a std::thread that is still joinable would terminate the program.
    if (m_thread.joinable() && !sameThread(m_thread))
        m_thread.join(); // left over from a stop inside the handler
    int r = snd_seq_start_queue(m_seq, m_queue, nullptr);
    if (r >= 0)
        r = snd_seq_drain_output(m_seq);
    if (r < 0)
        return r;
    // Must come before the thread is created: run() tests the flag on entry and would otherwise
    // leave at once.
    m_running.store(true);
    m_thread = std::thread([this] { run(); });
    return 0;
}

int AlsaSeqInput::stop()
{
    // The exchange lets only one of several callers go on. The flag falls before the wake byte is
    // written, so the woken loop finds it false.
    if (!m_running.exchange(false))
        return 0;
    const char c = 1;
    (void)!::write(m_wake[1], &c, 1);
    if (sameThread(m_thread))
        return 0; // called from the handler: the loop ends when it returns
    if (m_thread.joinable())
        m_thread.join();
    int r = snd_seq_stop_queue(m_seq, m_queue, nullptr);
    if (r >= 0)
        r = snd_seq_drain_output(m_seq);
    char drain[16];
    // run() never reads the pipe, so a byte left here would make every poll() of the next run
    // return at once.
    while (::read(m_wake[0], drain, sizeof drain) > 0) {
    }
    return r < 0 ? r : 0;
}

void AlsaSeqInput::run()
{
    // Linux allows 15 characters plus the terminator, and this name has exactly 15; a longer one
    // would be refused.
    pthread_setname_np(pthread_self(), "Vesklin MIDI In");
    const int n = snd_seq_poll_descriptors_count(m_seq, POLLIN);
    // The sequencer's descriptors fill the first n slots and the wake pipe takes the last.
    std::vector<pollfd> fds(size_t(n) + 1);
    snd_seq_poll_descriptors(m_seq, fds.data(), unsigned(n), POLLIN);
    fds[size_t(n)] = pollfd{m_wake[0], POLLIN, 0};
    while (m_running.load()) {
        // There is no timeout, so an idle connection costs nothing. A signal merely leads to a
        // read that finds no events.
        const int p = ::poll(fds.data(), fds.size(), -1);
        if (p < 0 && errno != EINTR)
            break;
        if (!m_running.load())
            break;
        // One read can fetch several events into the library's own buffer, which poll() does not
        // see. Stopping after the first could leave the rest waiting until new input arrives.
        for (;;) {
            snd_seq_event_t* ev = nullptr;
            const int r = snd_seq_event_input(m_seq, &ev);
            if (r == -ENOSPC) // the kernel dropped events on overrun; read on
                continue;
            // -EAGAIN, meaning nothing is left to read, is the usual way out.
            if (r < 0 || !ev)
                break;
            dispatch(*ev);
            // The handler may have called stop(); events still buffered are then not delivered.
            if (!m_running.load())
                return;
        }
    }
}

// Calls the handler directly on the input thread, so a slow handler delays later events. SysEx
// bytes lie in the event's buffer, which the next read may reuse: the handler must copy what it
// keeps. A long SysEx arrives as one call per chunk.
void AlsaSeqInput::dispatch(const snd_seq_event_t& event)
{
    const AlsaSeqCodec::Incoming in = m_codec.decode(event);
    for (uint32_t packed : in.shortMessages)
        m_handler->midiShortMessage(packed, in.timeMs);
    if (in.sysEx)
        m_handler->midiLongData(in.sysEx, in.sysExSize);
}

// ---------------------------------------------------------------- output

std::unique_ptr<AlsaSeqOutput> AlsaSeqOutput::open(const MidiPortId& destination, int* error)
{
    std::unique_ptr<AlsaSeqOutput> out(new AlsaSeqOutput);
    out->m_destination = destination;
    if (!destination.isValid() || destination.backend != MidiPortId::Backend::AlsaSequencer) {
        *error = -EINVAL;
        return nullptr;
    }
    if (!out->m_codec.isValid()) {
        *error = -ENOMEM;
        return nullptr;
    }
    // Blocking mode: a write returns once the sequencer has taken the event.
    const int client = openClient(&out->m_seq, SND_SEQ_OPEN_OUTPUT, 0);
    if (client < 0) {
        *error = client;
        return nullptr;
    }
    out->m_client = client;
    // The destination reads from this port, hence the read capabilities on an output.
    int r = snd_seq_create_simple_port(out->m_seq, "Vesklin Out",
                                       SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (r < 0) {
        *error = r;
        return nullptr;
    }
    out->m_port = r;
    r = snd_seq_connect_to(out->m_seq, out->m_port, destination.client, destination.port);
    if (r < 0) {
        *error = r == -EINVAL || r == -ENOENT ? -ENODEV : r;
        return nullptr;
    }
    *error = 0;
    return out;
}

AlsaSeqOutput::~AlsaSeqOutput()
{
    if (m_seq) {
        if (m_port >= 0) {
            snd_seq_disconnect_to(m_seq, m_port, m_destination.client, m_destination.port);
            snd_seq_delete_simple_port(m_seq, m_port);
        }
        closeClient(m_seq, m_client);
    }
}

int AlsaSeqOutput::write(const uint8_t* bytes, size_t size)
{
    return m_codec.encode(bytes, size, [this](snd_seq_event_t& ev) {
        // No destination is named: the event goes to the port's subscribers, which is the link
        // made in open(). Direct delivery bypasses queues, so it is not scheduled for later.
        snd_seq_ev_set_source(&ev, m_port);
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        const int r = snd_seq_event_output_direct(m_seq, &ev);
        // Success gives a byte count, reduced to 0 because encode() stops only on negative
        // results.
        return r < 0 ? r : 0;
    });
}

int AlsaSeqOutput::sendShort(uint32_t packed)
{
    // 0x643C90 unpacks to 90 3C 64. For a two-byte message such as 0x05C0, only C0 05 is sent and
    // the third byte is ignored.
    uint8_t bytes[3] = {uint8_t(packed), uint8_t(packed >> 8), uint8_t(packed >> 16)};
    const int len = midiMessageLength(bytes[0]);
    if (len == 0)
        return -EINVAL;
    return write(bytes, size_t(len));
}

int AlsaSeqOutput::sendLong(MidiLongBuffer& buffer)
{
    if (!buffer.data || buffer.size == 0) {
        // done is set on failure as well, so that nobody waits forever for the buffer. After an
        // error part way through, earlier chunks have already gone out.
        buffer.done.store(true);
        return -EINVAL;
    }
    const int r = write(buffer.data, buffer.size);
    buffer.done.store(true);
    return r;
}

void AlsaSeqOutput::reset()
{
    // Writes are direct and complete before sendLong returns; nothing is held.
    snd_seq_drop_output(m_seq);
}

} // namespace vyr::platform
