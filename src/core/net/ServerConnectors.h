#pragma once
// The program's only user of the network: one IPv4 TCP or UDP socket to one
// server for the life of one connection attempt.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TNetConnector;

// Status kinds: 0 information, 1 sent text, 2 received text, 3 error.
using TStatusEvent = std::function<void(TNetConnector* sender, const std::string& text, std::uint8_t kind)>;
// data holds length bytes followed by one NUL; valid only during the call.
using TDataEvent = std::function<void(TNetConnector* sender, char* data, std::int32_t length)>;

class TNetConnector {
public:
    TNetConnector();
    virtual ~TNetConnector();
    TNetConnector(const TNetConnector&) = delete;
    TNetConnector& operator=(const TNetConnector&) = delete;

    virtual void DoStatus(const std::string& text, std::uint8_t kind);
    virtual void DoData(char* data, std::int32_t length);
    virtual bool Connect(const std::string& host, std::uint16_t port, std::uint8_t protocol);
    virtual bool Disconnect();
    virtual std::int32_t Send(const std::string& text);
    virtual std::int32_t Poll();

    void SetBufferSize(std::int32_t size);
    std::int32_t BytesAvailable(int socket);
    std::string FormatSocketError(const std::string& name, std::int32_t value, std::int32_t errorCode);

    // True when the last Poll stopped because its time budget ran out while
    // the socket still had data waiting.
    bool PollStoppedEarly() const { return FPollStoppedEarly; }

    int Socket = -1;
    std::int32_t BufferSize = 0;
    bool AppendCrLf = false;
    TStatusEvent OnStatus;
    TDataEvent OnData;
    std::string Host;
    std::uint16_t Port = 0;
    std::uint32_t Address = 0; // network byte order

    // Limits that keep a dead or greedy peer from freezing the caller: a TCP
    // connect and a blocking send give up after these spans, and one Poll
    // stops reading after about PollBudgetMs while data keeps arriving.
    int ConnectTimeoutMs = 21000;
    int SendTimeoutMs = 21000;
    int PollBudgetMs = 50;

protected:
    std::vector<char> Buffer;
    bool FPollStoppedEarly = false;

private:
    std::uint8_t FProtocol = 1; // of the open socket
};

// Answers IRC "PING :" by itself.
class TNetConnectorIrc : public TNetConnector {
public:
    void DoData(char* data, std::int32_t length) override;
};

// Descriptions of protocol 0 (UDP) and 1 (TCP); empty for any other value.
const char* ProtocolDescription(std::uint8_t protocol);

// An IPv4 address in network byte order as dotted decimal text.
std::string DottedAddress(std::uint32_t address);
