#pragma once

#include <QMap>
#include <QTcpSocket>
#include <functional>

#include "link/codec/LineSettings.h"
#include "link/codec/NetPortName.h"
#include "link/codec/TelnetCodec.h"
#include "link/port/SerialPort.h"

class QEventLoop;

namespace korvel::link {

// SerialPort on a TCP connection to a serial server: tcp://HOST:PORT carries the bytes as they
// are (the server owns the line settings; setSettings() is checked and otherwise ignored),
// rfc2217://HOST:PORT speaks Telnet with the com port option, so the line settings reach the
// server's device and each one must be acknowledged. Waits (connecting, acknowledgements) run a
// nested event loop with a time limit; a connection that drops while open closes the port and emits
// failed() once.
class TcpSerialPort : public SerialPort {
    Q_OBJECT
public:
    explicit TcpSerialPort(QObject* parent = nullptr);
    ~TcpSerialPort() override;

    // The network port name the next open() connects to.
    void setPortName(const QString& name) override { m_portName = name; }
    // Throws InvalidPropertyValue for a malformed text. Over rfc2217:// on an open port the new
    // settings are sent at once and must be acknowledged: throws PortSettingsRejected when the
    // server refuses them or does not answer within the negotiation limit (the port stays open).
    void setSettings(const QString& settings) override;
    // Connects and, over rfc2217://, negotiates binary transfer, the com port option and the
    // line settings. Throws PortAlreadyOpen; PortNumberInvalid for a name that is no network
    // port name or a host that does not resolve; PortUnavailable when the connection is refused
    // or not made within the connect limit; PortSettingsRejected when the server refuses the
    // option or a setting, or does not acknowledge within the negotiation limit. The detail text
    // names host and port.
    void open() override;
    // Closes the connection; closing a closed port does nothing.
    void close() override;
    // True from a successful open() until close() or a dropped connection.
    bool isOpen() const override { return m_open; }
    // Hands the bytes to the socket and flushes it (0xFF doubled over rfc2217://). Throws
    // PortNotOpen, or PortIoError (port closed, failed emitted) when the connection is gone.
    void write(QByteArrayView bytes) override;
    // The data bytes received so far (Telnet commands taken out); empty when closed.
    QByteArray readAll() override;
    // Drops the data received so far; over rfc2217:// the next write() first asks the server
    // to purge what its device has received and not sent yet (in the same segment as the
    // request, not waited on: the server purges before it passes the request on).
    void discardInput() override;

    // Time limits of the waits, in milliseconds: connecting, and the acknowledgements.
    void setConnectLimit(int ms) { m_connectLimit = ms; }
    void setNegotiationLimit(int ms) { m_negotiationLimit = ms; }

private:
    bool rfc2217() const { return m_name.scheme == NetPortName::Scheme::Rfc2217; }
    QString where() const { return m_name.text(); }
    [[noreturn]] void giveUp(int number, const QString& why);
    void connectSocket();
    void negotiate();
    void sendSettings();
    void send(const QByteArray& bytes);
    // Reads what the socket holds: data to the input, Telnet commands answered; with `notify`,
    // dataArrived when the input has grown (not from inside readAll() or discardInput()).
    void pump(bool notify);
    void handle(const telnet::Event& event);
    void onDisconnected();
    // Runs a nested event loop until `done` holds or `limitMs` has passed; returns done().
    bool waitFor(int limitMs, const std::function<bool()>& done);
    void checkWait();

    QTcpSocket m_socket;
    QString m_portName;
    LineSettings m_settings;
    NetPortName m_name;
    bool m_open = false;
    QByteArray m_input;
    telnet::DecoderState m_decoder;
    telnet::Negotiation m_negotiation;
    bool m_settingsSent = false;
    bool m_purgeDue = false;
    QMap<quint8, quint32> m_awaited;  // com port command -> the value its answer must carry
    QString m_refusal;                // why the server refused, once it has
    int m_connectLimit = 5000;
    int m_negotiationLimit = 3000;
    QEventLoop* m_waitLoop = nullptr;
    const std::function<bool()>* m_waitDone = nullptr;
};

}  // namespace korvel::link
