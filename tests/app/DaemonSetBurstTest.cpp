// End-to-end, service mode: bursts of 500 RPC sets of "config", 2-5 ms
// apart, each saved and so answered on its response topic, while the
// daemon's log stays off the console and "mqtt"/"log"/"published" is on or
// off. A set naming "tcp" restarts the TCP service and a display set asks
// the board; either burst keeps the library's send thread from sending for
// long stretches. Every set must be answered, and the retained "config"
// must come to equal the file once the burst is answered.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <thread>

#include <mqtt/async_client.h>

#include "ServiceDaemon.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

const std::string kRoot = "tavo/lumacore/";
constexpr int kSets = 500;
// The pace the burst is sent at, at least: sent slower, it would not load
// the daemon as a burst does.
constexpr double kMinSetsPerSecond = 150.0;
// Time to answer the whole burst, as slow as a sanitizer build on a busy
// host may be.
constexpr int kAnswerMs = 80000;
constexpr int kConvergeMs = 10000;

// Sends the sets of makeSet(1..kSets) on config/set/request/me/<n> at QoS 0,
// each 2-5 ms after the one before on a fixed schedule; returns the sets
// sent per second.
double sendBurst(const std::string& url, const std::function<nlohmann::json(int)>& makeSet)
{
    mqtt::async_client sender(url, "burst-sender");
    mqtt::connect_options options;
    options.set_clean_session(true);
    sender.connect(options)->wait();
    std::minstd_rand pace(90);
    std::uniform_int_distribution<int> gapUs(2000, 5000);
    const auto start = SteadyClock::now();
    auto due = start;
    for (int n = 1; n <= kSets; ++n) {
        std::this_thread::sleep_until(due);
        const std::string payload = makeSet(n).dump();
        sender.publish(kRoot + "config/set/request/me/" + std::to_string(n), payload.data(), payload.size(), 0, false)
            ->wait();
        due += std::chrono::microseconds(gapUs(pace));
    }
    const std::chrono::duration<double> took = SteadyClock::now() - start;
    sender.disconnect()->wait();
    return (kSets - 1) / took.count();
}

// The replies by set number, until every set has one or kAnswerMs passed.
std::map<int, nlohmann::json> collectReplies(MqttPeer& peer)
{
    const std::string prefix = kRoot + "config/set/response/me/";
    std::map<int, nlohmann::json> replies;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kAnswerMs);
    while (replies.size() < size_t(kSets) && SteadyClock::now() < deadline) {
        for (const auto& message : peer.takeAll()) {
            if (message->get_topic().rfind(prefix, 0) == 0)
                replies[std::stoi(message->get_topic().substr(prefix.size()))] =
                    nlohmann::json::parse(message->to_string(), nullptr, false);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return replies;
}

// The retained "config" a new subscriber gets; null when none came.
nlohmann::json retainedConfig(const std::string& url)
{
    MqttPeer late(url, "late-peer");
    late.subscribe(kRoot + "config");
    const mqtt::const_message_ptr message = late.next(kRoot + "config", 2000);
    return message ? nlohmann::json::parse(message->to_string(), nullptr, false) : nlohmann::json();
}

struct Burst {
    const char* name;
    std::function<nlohmann::json(int)> makeSet;
    // The file's member the last set leaves, and its value.
    nlohmann::json::json_pointer member;
    nlohmann::json last;
    bool publishedLog;
};

const Burst kTcp{"Tcp", [](int n) { return nlohmann::json{{"tcp", {{"x", n}}}}; }, nlohmann::json::json_pointer("/tcp/x"),
                 kSets, false};
const Burst kDisplay{"Display",
                     [](int n) { return nlohmann::json{{"device", {{"display", {{"brightness", n % 101}}}}}}; },
                     nlohmann::json::json_pointer("/device/display/brightness"), kSets % 101, false};

void PrintTo(const Burst& burst, std::ostream* out)
{
    *out << burst.name << (burst.publishedLog ? " sets, published log on" : " sets, published log off");
}

Burst withPublishedLog(Burst burst)
{
    burst.publishedLog = true;
    return burst;
}

class DaemonSetBurstSlow : public ::testing::TestWithParam<Burst>
{
};

TEST_P(DaemonSetBurstSlow, EverySavedSetIsAnsweredAndTheRetainedConfigComesToEqualTheFile)
{
    const Burst& burst = GetParam();
    ServiceDaemon service;
    service.debugLog = false;
    ASSERT_TRUE(service.run({{"mqtt", {{"log", {{"published", burst.publishedLog}}}}}}));
    service.subscribe({"config/set/response/me/+"});
    EXPECT_GE(sendBurst(service.broker.url(), burst.makeSet), kMinSetsPerSecond);
    const std::map<int, nlohmann::json> replies = collectReplies(*service.peer);
    EXPECT_EQ(replies.size(), size_t(kSets));
    for (const auto& [n, reply] : replies)
        ASSERT_EQ(reply.value("completed", false), true) << "set " << n << ": " << reply.dump();
    EXPECT_EQ(service.configFile()[burst.member], burst.last);
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kConvergeMs);
    nlohmann::json retained = retainedConfig(service.broker.url());
    while (retained != service.configFile() && SteadyClock::now() < deadline)
        retained = retainedConfig(service.broker.url());
    EXPECT_EQ(retained, service.configFile());
}

INSTANTIATE_TEST_SUITE_P(Sets, DaemonSetBurstSlow,
                         ::testing::Values(kTcp, withPublishedLog(kTcp), kDisplay, withPublishedLog(kDisplay)),
                         [](const ::testing::TestParamInfo<Burst>& info) {
                             return std::string(info.param.name) + (info.param.publishedLog ? "PublishedLogOn" : "PublishedLogOff");
                         });

} // namespace
