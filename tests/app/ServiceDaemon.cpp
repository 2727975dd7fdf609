/*
 * Runs the daemon in service mode for end-to-end tests and gives the tests ways to reach it over
 * TCP and MQTT. run builds the configuration from serviceConfig merged with a test's extra keys,
 * launches the process and waits for its last start-up log line. When the TCP port turns out to be
 * taken, it retries on a new free port. After start-up it creates the MQTT peer, subscribes it
 * under kBase and waits for the first status. next, nextStatus, publish and subscribe all go
 * through that peer, so run must come before them.
 */
#include "ServiceDaemon.h"

#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The topic root is written into the daemon's configuration and prefixed to every peer topic, so
// both sides meet on the same topics.
const std::string kBase = "tavo/lumacore";

} // namespace

nlohmann::json serviceConfig(const std::string& mqttUrl, unsigned short tcpPort)
{
    return {{"mqtt", {{"url", mqttUrl}, {"base", kBase}, {"clientId", "lumacore-under-test"}}},
            {"tcp", {{"port", tcpPort}}}};
}

void writeJson(const std::string& path, const nlohmann::json& document)
{
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // launch lets the daemon read it.
    std::ofstream(path) << document.dump(4);
}

int exitCode(int status)
{
    // A process killed by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string nextLine(TCPClient& from)
{
    std::string text;
    // A timeout or a closed connection yields "(none)", so tests can compare the reply as a plain
    // string.
    return from.getline(text) ? text : "(none)";
}

bool eventually(const std::function<bool()>& done, int timeoutMs)
{
    // done is checked before the timeout, so it gets one last check after the limit. For example,
    // timeoutMs 120 checks at nominal 0, 50, 100 and 150 ms. The count adds 50 per sleep and
    // ignores the time done itself takes.
    for (int waited = 0; !done(); waited += 50) {
        if (waited >= timeoutMs)
            return false;
        usleep(50000);
    }
    return true;
}

// The port is only free when picked; run replaces it if the daemon finds it taken.
ServiceDaemon::ServiceDaemon() : tcpPort(static_cast<unsigned short>(MosquittoBroker::freePort())) {}

void ServiceDaemon::writeConfig(const nlohmann::json& extra)
{
    nlohmann::json config = serviceConfig(broker.url(), tcpPort);
    // Keys in extra override the defaults, and a null removes one: {"tcp": null} drops the whole
    // tcp section.
    config.merge_patch(extra);
    writeJson(configPath(), config);
}

void ServiceDaemon::launch()
{
    // An empty device falls back to the simulated board's path.
    std::vector<std::string> args{"-d", device.empty() ? board.devicePath() : device, "-e", "-f", configPath()};
    if (debugLog)
        args.push_back("-vvv");
    // Extra arguments go last, after the standard ones.
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    daemon.start(args);
}

::testing::AssertionResult ServiceDaemon::run(const nlohmann::json& extra)
{
    // The last line of the start-up at each level.
    const char* started = debugLog ? "Main blocks here!" : "Subscriptions thread ended!";
    // Only an "Address already in use" failure is retried, up to three attempts; any other failure
    // returns at once with the log.
    for (int attempt = 1;; ++attempt) {
        writeConfig(extra);
        launch();
        if (daemon.waitForErr(started, kStartMs))
            break;
        if (attempt == 3 || daemon.err().find("Address already in use") == std::string::npos)
            return ::testing::AssertionFailure() << "not started:\n" << daemon.err();
        // The failed process must be gone before the next launch.
        daemon.wait(kStopMs);
        // The next writeConfig puts this port into the file.
        tcpPort = static_cast<unsigned short>(MosquittoBroker::freePort());
    }
    // The peer exists only from here on; the topic helpers dereference it.
    peer = std::make_unique<MqttPeer>(broker.url(), "test-peer");
    subscribe({"status", "info", "config"});
    // The status follows the subscription of every topic, which on a loaded
    // host with every log line on takes a while.
    if (next("status", kStartMs).is_null())
        return ::testing::AssertionFailure() << "no status:\n" << daemon.err();
    return ::testing::AssertionSuccess();
}

nlohmann::json ServiceDaemon::configFile() const
{
    // With exceptions off, text that is no JSON gives a discarded value instead of a throw.
    return nlohmann::json::parse(readFile(configPath()), nullptr, false);
}

TCPClient ServiceDaemon::connect(unsigned short port)
{
    TCPClient client;
    client.setReadTimeout(kReactMs);
    // Port 0 means the configured tcpPort.
    client.connect("127.0.0.1", port != 0 ? port : tcpPort);
    EXPECT_EQ(nextLine(client), "Lumacore 1.0.28");
    return client;
}

std::string ServiceDaemon::request(TCPClient& client, const std::string& line)
{
    client.println(line);
    return nextLine(client);
}

nlohmann::json ServiceDaemon::next(const std::string& topic, int timeoutMs)
{
    const auto message = peer->next(kBase + "/" + topic, timeoutMs);
    if (!message)
        return nullptr;
    const auto value = nlohmann::json::parse(message->get_payload_str(), nullptr, false);
    // A payload that is no JSON reads as null, just like a timeout.
    return value.is_discarded() ? nlohmann::json() : value;
}

nlohmann::json ServiceDaemon::nextStatus(bool active)
{
    // Statuses of the other state are skipped. Each next waits up to kReactMs, and the loop ends
    // on the first timeout. at throws when device or active is missing.
    for (nlohmann::json status = next("status"); !status.is_null(); status = next("status")) {
        if (status.at("device").at("active") == active)
            return status;
    }
    return nullptr;
}

void ServiceDaemon::publish(const std::string& topic, const nlohmann::json& payload)
{
    peer->publish(kBase + "/" + topic, payload.dump());
}

void ServiceDaemon::subscribe(std::initializer_list<const char*> topics)
{
    for (const char* topic : topics)
        peer->subscribe(kBase + "/" + topic);
}
