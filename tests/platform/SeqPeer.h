#pragma once
// A sequencer client of the test's own, standing in for a MIDI device: one
// port that the program can read from and write to. seq is null where no
// sequencer can be opened.

#include <alsa/asoundlib.h>
#include <poll.h>

#include <chrono>
#include <vector>

struct SeqPeer
{
    snd_seq_t* seq = nullptr;
    int client = -1;
    int port = -1;
    SeqPeer()
    {
        if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
            seq = nullptr;
            return;
        }
        client = snd_seq_client_id(seq);
        port = snd_seq_create_simple_port(seq, "Peer",
                                          SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE
                                              | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                          SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    }
    ~SeqPeer()
    {
        if (seq)
            snd_seq_close(seq);
    }
    SeqPeer(const SeqPeer&) = delete;
    SeqPeer& operator=(const SeqPeer&) = delete;

    // The next event, or none after timeoutMs.
    bool read(snd_seq_event_t* out, int timeoutMs)
    {
        const int n = snd_seq_poll_descriptors_count(seq, POLLIN);
        std::vector<pollfd> fds(static_cast<size_t>(n));
        snd_seq_poll_descriptors(seq, fds.data(), unsigned(n), POLLIN);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if (snd_seq_event_input_pending(seq, 1) > 0) {
                snd_seq_event_t* ev = nullptr;
                if (snd_seq_event_input(seq, &ev) >= 0 && ev) {
                    if (ev->type == SND_SEQ_EVENT_PORT_SUBSCRIBED || ev->type == SND_SEQ_EVENT_PORT_UNSUBSCRIBED)
                        continue;
                    *out = *ev;
                    return true;
                }
            }
            ::poll(fds.data(), fds.size(), 20);
        }
        return false;
    }

    // Sends a control change to the ports subscribed to this one.
    bool controlChange(int channel, int number, int value)
    {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_source(&ev, port);
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        snd_seq_ev_set_controller(&ev, channel, number, value);
        return snd_seq_event_output_direct(seq, &ev) >= 0;
    }
};
