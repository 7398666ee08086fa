// What a device server (or anything listening on its port) may send, through
// the Telnet decoder, the option negotiation, the COM-PORT reply reader and
// the line settings check, and any port name through the URL parser.
//
// Input: a piece length (1 byte, 1..16), then the stream.
#include "FuzzCommon.h"

#include "PortAddress.h"
#include "Telnet.h"

namespace {

telnet::Decoder::Output Decode(const QByteArray &stream, int piece)
{
    telnet::Decoder decoder;
    telnet::Decoder::Output all;
    for (int at = 0; at < stream.size(); at += piece) {
        const telnet::Decoder::Output out = decoder.feed(stream.mid(at, piece));
        all.data += out.data;
        all.events += out.events;
    }
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int piece = 1 + data[0] % 16;
    const QByteArray stream(reinterpret_cast<const char *>(data + 1), int(size - 1));

    // Where the pieces split the stream changes nothing.
    const telnet::Decoder::Output whole = Decode(stream, qMax(1, int(stream.size())));
    const telnet::Decoder::Output pieces = Decode(stream, piece);
    FUZZ_CHECK(whole.data == pieces.data);
    FUZZ_CHECK(whole.events == pieces.events);
    FUZZ_CHECK(whole.data.size() <= stream.size());

    // Any bytes as data come through escaped and back unchanged, with no command.
    const telnet::Decoder::Output echoed = Decode(telnet::escape(stream), piece);
    FUZZ_CHECK(echoed.data == stream);
    FUZZ_CHECK(echoed.events.isEmpty());

    // The negotiation answers each request with at most one three-byte
    // command, so a peer cannot make it talk more than it is talked to.
    telnet::Negotiator negotiator({telnet::OptComPort, telnet::OptBinary},
                                  {telnet::OptBinary, telnet::OptSuppressGoAhead});
    FUZZ_CHECK(negotiator.start().size() % 3 == 0);
    // Only the replies to the five settings touch the check; a line error is
    // only ever a line state notification.
    telnet::LineSettings settings(9600, 8, telnet::ParityOdd, telnet::StopBitsOne, telnet::ControlNoFlow);
    bool settingReplied = false;
    for (const telnet::Event &e : whole.events) {
        settings.take(e);
        const auto reply = telnet::comPortReply(e);
        if (reply && reply->command >= telnet::CpSetBaudRate && reply->command <= telnet::CpSetControl)
            settingReplied = true;
        if (telnet::reportsLineError(e))
            FUZZ_CHECK(reply && reply->command == telnet::CpNotifyLineState);
    }
    if (!settingReplied)
        FUZZ_CHECK(!settings.answered() && !settings.mismatch());
    for (const telnet::Event &e : whole.events) {
        FUZZ_CHECK(e.payload.size() <= 512);
        if (e.kind == telnet::Event::Negotiation) {
            const QByteArray answer = negotiator.take(e.command, e.option);
            FUZZ_CHECK(answer.size() == 0 || answer.size() == 3);
        } else if (e.kind == telnet::Event::Subnegotiation) {
            // Only a server's code (client command + 100) is taken as a reply.
            if (const auto reply = telnet::comPortReply(e))
                FUZZ_CHECK(e.option == telnet::OptComPort
                           && std::uint8_t(e.payload[0]) == reply->command + telnet::CpServerOffset);
        }
    }

    // The same bytes as a port name: a network address always has a host
    // and a port; anything else is a device name kept as it is.
    const PortAddress address = ParsePortName(QString::fromUtf8(stream));
    if (address.network())
        FUZZ_CHECK(!address.host.isEmpty() && address.port != 0);
    return 0;
}
