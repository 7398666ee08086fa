#pragma once
// The server end of a Telnet connection with the COM-PORT option, as a
// serial device server speaks it. A byte-fed state machine: a command may
// arrive split across reads at any byte.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

// What an RFC 2217 client asked for on a connection; zero where it asked
// nothing (a query is not a request). parity, stopSize and control carry the
// option's own codes: parity 1 none, 2 odd, 3 even, 4 mark, 5 space; stop
// size 1 one, 2 two, 3 one and a half; control 1 no flow control,
// 2 XON/XOFF, 3 hardware (the last flow-control setting asked; DTR, RTS and
// break commands are answered but not kept here).
struct SimLineRequest {
    quint32 baud = 0;
    int dataSize = 0;
    int parity = 0;
    int stopSize = 0;
    int control = 0;
    bool binaryIn = false;  // the client sends binary (it offered WILL BINARY)
    bool binaryOut = false; // the server sends binary (the client asked DO BINARY)
    int lineStateMask = 0;  // the line states the client wants to hear of (SET-LINESTATE-MASK)
};

// How the server end behaves where real device servers differ.
struct SimTelnetBehaviour {
    // NOTIFY-MODEMSTATE sent unasked as soon as a client connects, as ser2net does.
    bool modemStateAtConnect = true;
    // BINARY refused both ways, as some minimal servers do.
    bool declineBinary = false;
    // A NUL after every CR sent, even with BINARY in force (without it a NUL
    // follows CR anyway, as Telnet's network terminal has it).
    bool nulAfterCr = false;
    // The COM-PORT option refused: a plain Telnet server.
    bool declineComPort = false;
};

class SimTelnet {
public:
    enum : std::uint8_t {
        Se = 240,
        Nop = 241,
        Sb = 250,
        Will = 251,
        Wont = 252,
        Do = 253,
        Dont = 254,
        Iac = 255,
        OptBinary = 0,
        OptSuppressGoAhead = 3,
        OptComPort = 44,
        LineParityError = 0x04, // a NOTIFY-LINESTATE bit
    };

    // What one read of the connection gave.
    struct Input {
        QByteArray data;    // line bytes for the analyzer, in order
        QByteArray reply;   // negotiation replies to send back at once
        bool purge = false; // the client purged the outgoing line buffer: drop
                            // what was received before `data`
    };

    explicit SimTelnet(const SimTelnetBehaviour &behaviour = {}) : m_behaviour(behaviour) {}

    // What the server sends as soon as a client connects.
    QByteArray greeting() const;
    // NOTIFY-LINESTATE with `state`, as far as the client's mask lets it
    // through; empty when nothing of it is to be told.
    QByteArray lineStateNotice(std::uint8_t state) const;

    // Feeds bytes as they came from the connection.
    Input receive(const char *bytes, int count);
    // Line bytes from the analyzer as they go on the connection: 0xFF doubled,
    // and CR followed by NUL while the client has not asked for binary (or
    // always, with nulAfterCr).
    QByteArray encode(const char *bytes, int count) const;

    SimLineRequest request() const { return m_request; }
    // Requests the line cannot follow and other things worth a note; cleared
    // by taking them.
    QStringList takeLog();

private:
    enum class State { Data, Cr, Iac, Option, Sub, SubIac };
    void option(std::uint8_t verb, std::uint8_t opt, QByteArray &reply);
    void subnegotiation(QByteArray &reply, bool &purge);
    void comPortCommand(std::uint8_t cmd, const QByteArray &value, QByteArray &reply, bool &purge);
    void note(const QString &text) { m_log.append(text); }

    SimTelnetBehaviour m_behaviour;
    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    QByteArray m_sub;
    // Options in force: `remote` ones the client performs (it said WILL),
    // `local` ones this side performs (the client said DO).
    bool m_remote[256] = {};
    bool m_local[256] = {};
    bool m_crNoted = false;
    bool m_dtr = false;
    bool m_rts = false;
    bool m_break = false;
    SimLineRequest m_request;
    QStringList m_log;
};
