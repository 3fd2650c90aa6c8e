// SPDX-License-Identifier: Apache-2.0
// The network sender with clients of many kinds, well-behaved and not.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <csignal>

#include "tests/sdk/stream_testing.h"
#include "tests/support/outcome.h"

using namespace streamtest;

namespace {

Outcome runProgram(const QString& program, const QStringList& arguments, int milliseconds = 60000)
{
    QProcess process;
    process.start(program, arguments);
    return finish(process, milliseconds);
}

bool installed(const QString& program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

/// Counts the frames that a client sees from now on.
bool receivesFrames(RtspClient& client, int count)
{
    int frames = 0;
    return client.packetsUntil(
        [&](const Packet& p) { return p.channel == 0 && p.marker() && ++frames == count; });
}

}  // namespace

class StreamClientsTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void servesFfprobe_data();
    void servesFfprobe();
    void servesGstLaunch_data();
    void servesGstLaunch();
    void servesH265();
    void servesClientsOfOneStream();
    void sharesMediaWhateverTheAddress();
    void asksForPassword();
    void survivesGarbage();
    void survivesHalfOpenConnections();
    void survivesConnectionFlood();
    void survivesKilledClient();
    void endsSilentUdpSession();
    void limitsClients();
    void closesIdleConnection();
    void survivesClientThatNeverReads();

private:
    void serve(const QByteArray& settings = "{}");
    QString address(const QString& user = {}) const;

    StreamRig rig;
    tq::UDPOutConfig config{};
    std::unique_ptr<tq::UDPOutput> output;
    std::unique_ptr<Feeder> feeder;
};

void StreamClientsTest::cleanup()
{
    feeder.reset();
    output.reset();
}

void StreamClientsTest::serve(const QByteArray& settings)
{
    rig.use(settings);
    config = configuration(freePort(), 320, 240);
    config.keyFrameInterval = 30;
    output = std::make_unique<tq::UDPOutput>(tq::STREAMING_MODE::LIVE, false);
    QCOMPARE(output->open(config), 0);
    feeder = std::make_unique<Feeder>(*output, config);
}

QString StreamClientsTest::address(const QString& user) const
{
    return "rtsp://" + user + "127.0.0.1:" + QString::number(config.port) + "/stereo";
}

void StreamClientsTest::servesFfprobe_data()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("UDP") << "udp";
    QTest::newRow("TCP") << "tcp";
}

void StreamClientsTest::servesFfprobe()
{
    if (!installed("ffprobe"))
        QSKIP("ffprobe is not installed");
    QFETCH(QString, transport);
    serve();
    const Outcome outcome = runProgram(
        "ffprobe", {"-v", "warning", "-rtsp_transport", transport, "-select_streams", "v:0",
                    "-read_intervals", "%+6", "-show_entries",
                    "format_tags=title:stream=codec_name,width,height,r_frame_rate,color_range:"
                    "frame=key_frame,pts",
                    "-of", "json", address()});
    QCOMPARE(outcome.status, 0);
    const QJsonObject result = QJsonDocument::fromJson(outcome.out).object();
    const QJsonObject stream = result["streams"].toArray()[0].toObject();
    QCOMPARE(stream["codec_name"].toString(), QString("h264"));
    QCOMPARE(stream["width"].toInt(), 640);
    QCOMPARE(stream["height"].toInt(), 240);
    QCOMPARE(stream["r_frame_rate"].toString(), QString("30/1"));
    QCOMPARE(stream["color_range"].toString(), QString("pc"));
    QCOMPARE(result["format"].toObject()["tags"].toObject()["title"].toString(),
             QString("KOR stereo 100000001"));
    const QJsonArray frames = result["frames"].toArray();
    QVERIFY2(frames.size() >= 35, qPrintable(QString::number(frames.size())));
    int keys = 0;
    for (const QJsonValue& frame : frames)
        keys += frame.toObject()["key_frame"].toInt();
    QVERIFY2(keys >= 2, qPrintable(QString::number(keys)));
    QVERIFY2(!outcome.err.contains("concealing"), outcome.err);
}

void StreamClientsTest::servesGstLaunch_data()
{
    servesFfprobe_data();
}

void StreamClientsTest::servesGstLaunch()
{
    if (!installed("gst-launch-1.0"))
        QSKIP("gst-launch-1.0 is not installed");
    QFETCH(QString, transport);
    serve();
    const QTemporaryDir folder;
    const QString file = folder.filePath("frames");
    // Ends by itself after so many frames.
    const Outcome outcome =
        runProgram("gst-launch-1.0", {"-q",
                                      "rtspsrc",
                                      "location=" + address(),
                                      "protocols=" + transport,
                                      "latency=200",
                                      "!",
                                      "rtph264depay",
                                      "!",
                                      "h264parse",
                                      "!",
                                      "avdec_h264",
                                      "!",
                                      "videoconvert",
                                      "!",
                                      "video/x-raw,format=GRAY8,width=640,height=240",
                                      "!",
                                      "identity",
                                      "eos-after=31",
                                      "!",
                                      "filesink",
                                      "sync=false",
                                      "location=" + file});
    // Its exit status says nothing: at the end it may send one request too many.
    QFile pictures(file);
    QVERIFY(pictures.open(QIODevice::ReadOnly));
    const QByteArray bytes = pictures.readAll();
    QVERIFY2(bytes.size() >= 30 * 640 * 240, outcome.err);
    // The left eye is bright and the right eye dark, in the first frame and in the last.
    for (const int at : {0, 29 * 640 * 240}) {
        const auto left = static_cast<std::uint8_t>(bytes[at + 120 * 640 + 160]);
        const auto right = static_cast<std::uint8_t>(bytes[at + 120 * 640 + 480]);
        QVERIFY2(left > 160 && left < 215, qPrintable(QString::number(left)));
        QVERIFY2(right > 25 && right < 75, qPrintable(QString::number(right)));
    }
}

void StreamClientsTest::servesH265()
{
    rig.use(R"({"codec": "h265"})");
    config = configuration(freePort(), 160, 120);
    output = std::make_unique<tq::UDPOutput>(tq::STREAMING_MODE::LIVE, false);
    const int result = output->open(config);
    if (result == static_cast<int>(tq::ErrorCode::NO_ENCODER))
        QSKIP("no H.265 encoder is installed");
    QCOMPARE(result, 0);
    feeder = std::make_unique<Feeder>(*output, config);
    RtspClient client(config.port);
    const Response description = client.describe();
    QVERIFY(description.body.contains("a=rtpmap:96 H265/90000"));
    QVERIFY(client.setup(0).status == 200 && client.setup(1).status == 200);
    QCOMPARE(client.play().status, 200);
    QVERIFY(receivesFrames(client, 10));
}

// Many players take the video and leave the data; the others get both all the same.
void StreamClientsTest::servesClientsOfOneStream()
{
    serve();
    const auto receives = [](RtspClient& client, int channel) {
        int count = 0;
        return client.packetsUntil(
            [&](const Packet& p) { return p.channel == channel && p.marker() && ++count == 10; });
    };
    for (const int only : {0, 1}) {
        RtspClient one(config.port);
        QCOMPARE(one.describe().status, 200);
        QCOMPARE(one.setup(only).status, 200);
        QCOMPARE(one.play().status, 200);
        QVERIFY(receives(one, 2 * only));
        RtspClient both(config.port);
        QVERIFY(both.start());
        QVERIFY(receives(both, 0));
        QVERIFY(receives(both, 2));
        QVERIFY(receives(one, 2 * only));
    }
}

// Through a port forwarding, a client names another port.
void StreamClientsTest::sharesMediaWhateverTheAddress()
{
    serve();
    RtspClient viewer(config.port);
    QVERIFY(viewer.start());
    RtspClient other(config.port);
    QCOMPARE(other.request("DESCRIBE", "rtsp://camera.example:1234/stereo?x=1").status, 200);
    QCOMPARE(other
                 .request("SETUP", "rtsp://camera.example/stereo/stream=99",
                          "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")
                 .status,
             404);
    QVERIFY(receivesFrames(viewer, 20));
}

void StreamClientsTest::asksForPassword()
{
    if (!installed("ffprobe"))
        QSKIP("ffprobe is not installed");
    serve(R"({"user": "viewer", "password": "se-cret"})");
    RtspClient anonymous(config.port);
    const Response refused = anonymous.describe();
    QCOMPARE(refused.status, 401);
    QVERIFY(refused.headers.value("www-authenticate").startsWith("Digest"));
    QVERIFY(!refused.body.contains("m=video"));
    RtspClient basic(config.port);
    QCOMPARE(basic.request("DESCRIBE", basic.url(), "Authorization: Basic dmlld2VyOnNlLWNyZXQ=\r\n")
                 .status,
             401);
    const QStringList options = {"-v",  "error",         "-rtsp_transport",
                                 "tcp", "-show_entries", "stream=width"};
    const Outcome right = runProgram("ffprobe", options + QStringList{address("viewer:se-cret@")});
    QCOMPARE(right.status, 0);
    QVERIFY(right.out.contains("width=640"));
    QVERIFY(runProgram("ffprobe", options + QStringList{address("viewer:wrong@")}).status != 0);
    QVERIFY(runProgram("ffprobe", options + QStringList{address("other:se-cret@")}).status != 0);
}

void StreamClientsTest::survivesGarbage()
{
    serve();
    RtspClient viewer(config.port);
    QVERIFY(viewer.start());
    std::vector<std::unique_ptr<RtspClient>> attackers;
    const std::vector<QByteArray> garbage = {
        QByteArray(100000, '\xff'),
        QByteArray(70000, 'A'),
        "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
        "DESCRIBE\r\n\r\n",
        "DESCRIBE rtsp://127.0.0.1/../../etc/passwd RTSP/1.0\r\nCSeq: 1\r\n\r\n",
        "SETUP rtsp://127.0.0.1/stereo/stream=99 RTSP/1.0\r\nCSeq: 1\r\nTransport: x\r\n\r\n",
        "PLAY * RTSP/1.0\r\nCSeq: 99999999999999999999\r\nSession: nonsense\r\n\r\n",
        "ANNOUNCE rtsp://127.0.0.1/stereo RTSP/1.0\r\nCSeq: 1\r\nContent-Length: "
        "2000000000\r\n\r\n",
        QByteArray("$\0\xff\xff", 4) + QByteArray(65535, '\0'),
        QByteArray("\0\0\0\0\0\0\0\0", 8),
    };
    for (const QByteArray& bytes : garbage) {
        attackers.push_back(std::make_unique<RtspClient>(config.port));
        attackers.back()->send(bytes);
    }
    QVERIFY(receivesFrames(viewer, 30));
    attackers.clear();
    RtspClient next(config.port);
    QVERIFY(next.start());
    QVERIFY(receivesFrames(next, 5));
    QVERIFY(receivesFrames(viewer, 5));
}

void StreamClientsTest::survivesHalfOpenConnections()
{
    serve();
    std::vector<std::unique_ptr<RtspClient>> silent;
    for (int i = 0; i < 10; ++i) {
        silent.push_back(std::make_unique<RtspClient>(config.port));
        silent.back()->send(i % 2 ? "DESCRIBE rtsp://" : "");
    }
    RtspClient viewer(config.port);
    QVERIFY(viewer.start());
    QVERIFY(receivesFrames(viewer, 10));
}

// More connections than clients are served: those without a session make room.
void StreamClientsTest::survivesConnectionFlood()
{
    serve(R"({"maxClients": 2, "maxPerAddress": 2})");
    RtspClient viewer(config.port);
    QVERIFY(viewer.start());
    std::vector<std::unique_ptr<RtspClient>> silent;
    for (int i = 0; i < 60; ++i)
        silent.push_back(std::make_unique<RtspClient>(config.port));
    RtspClient next(config.port);
    QVERIFY(next.start());
    QVERIFY(receivesFrames(next, 5));
    QVERIFY(receivesFrames(viewer, 5));
    QVERIFY(silent.front()->closedByServer(5000));
}

void StreamClientsTest::survivesKilledClient()
{
    if (!installed("ffmpeg"))
        QSKIP("ffmpeg is not installed");
    serve(R"({"maxClients": 2, "maxPerAddress": 2})");
    RtspClient viewer(config.port);
    QVERIFY(viewer.start());
    // Each takes the last place; it is free again only when the server noticed the end.
    for (const char* transport : {"udp", "tcp", "udp"}) {
        QProcess victim;
        victim.start("ffmpeg", {"-v", "error", "-rtsp_transport", transport, "-i", address(),
                                "-map", "0:v", "-f", "rawvideo", "-"});
        QVERIFY(victim.waitForReadyRead(30000));
        kill(static_cast<pid_t>(victim.processId()), SIGKILL);
        QVERIFY(victim.waitForFinished());
        QVERIFY(receivesFrames(viewer, 5));
        std::unique_ptr<RtspClient> next;
        QVERIFY(waitFor([&] {
            next = std::make_unique<RtspClient>(config.port);
            return next->start();
        }));
        // It gives the place back before another asks.
        QCOMPARE(next->request("TEARDOWN", next->url()).status, 200);
    }
    QVERIFY(receivesFrames(viewer, 5));
}

// A client that takes its media by UDP and then says nothing, its connection left open.
void StreamClientsTest::endsSilentUdpSession()
{
    serve(R"({"maxClients": 1, "sessionTimeout": 5})");
    RtspClient vanished(config.port);
    QCOMPARE(vanished.describe().status, 200);
    const UdpPort media;
    const Response setup = vanished.setupUdp(0, media.port());
    QCOMPARE(setup.status, 200);
    QVERIFY(setup.headers.value("session").contains("timeout=5"));
    QCOMPARE(vanished.play().status, 200);
    RtspClient tooMany(config.port);
    QCOMPARE(tooMany.describe().status, 200);
    QCOMPARE(tooMany.setup(0).status, 503);
    QVERIFY(waitFor(
        [&] {
            RtspClient next(config.port);
            return next.start();
        },
        30000));
}

void StreamClientsTest::limitsClients()
{
    serve(R"({"maxClients": 2, "maxPerAddress": 2})");
    RtspClient first(config.port);
    QVERIFY(first.start());
    auto second = std::make_unique<RtspClient>(config.port);
    QVERIFY(second->start());
    RtspClient third(config.port);
    QCOMPARE(third.describe().status, 200);
    QCOMPARE(third.setup(0).status, 503);
    QVERIFY(receivesFrames(first, 5));
    second.reset();
    QVERIFY(waitFor([&] {
        RtspClient next(config.port);
        return next.start();
    }));
}

void StreamClientsTest::closesIdleConnection()
{
    serve(R"({"sessionTimeout": 5})");
    RtspClient idle(config.port);
    QVERIFY(idle.isConnected());
    QVERIFY(!idle.closedByServer(3000));
    QVERIFY(idle.closedByServer(10000));
}

// Its socket fills up; those who take their media by UDP get it all the same.
void StreamClientsTest::survivesClientThatNeverReads()
{
    serve();
    RtspClient stuck(config.port, 2048);
    QVERIFY(stuck.start());
    RtspClient viewer(config.port);
    QCOMPARE(viewer.describe().status, 200);
    const UdpPort media;
    QCOMPARE(viewer.setupUdp(1, media.port()).status, 200);
    QCOMPARE(viewer.play().status, 200);
    // More data than all buffers on the way to the stuck client hold: 8 MB of the queue, 4 MB of
    // the data's source, and those of two sockets.
    constexpr std::uint64_t kBytes = 24u << 20;
    constexpr std::uint64_t kRecordBytes = 379;
    std::atomic<std::uint64_t> sent{0};
    const auto burst = [&] {
        for (int n = 0; n < 8; ++n)
            output->ingestIMU(imuPacket(realTime(), sent++));
    };
    const Repeater source(burst, std::chrono::milliseconds(1));
    while (sent * kRecordBytes < kBytes)
        QVERIFY(media.receives(3000));
}

QTEST_GUILESS_MAIN(StreamClientsTest)
#include "stream_clients_test.moc"
