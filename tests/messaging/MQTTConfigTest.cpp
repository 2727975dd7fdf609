/*
 * Tests MQTT::Config: its JSON form with default values, merging a partial JSON section over those
 * defaults, how the keep-alive setting is read and clamped, and which values switch the log flags
 * on. Log output is captured to check that the defaults are announced once and that clamping
 * warns.
 */
#include "messaging/Config.h"

#include <gtest/gtest.h>

#include "foundation/JsonSetting.h"
#include "tests/support/LogCapture.h"

using nlohmann::json;

namespace {

MQTT::Config merged(const json& section)
{
    // An empty base, so merged configs report an empty base whatever the section holds.
    MQTT::Config config("", "MQTT");
    config.fromJson(section);
    return config;
}

} // namespace

TEST(MQTTConfig, DefaultsAsJsonAndLoggedOnce)
{
    LogCapture capture;
    const MQTT::Config config("tavo/lumacore", "MQTT");
    EXPECT_EQ(config.toJson(), json::parse(R"({
        "base": "tavo/lumacore", "clientId": "", "keepAliveSec": 20,
        "log": {"payload": false, "published": false, "received": false, "subscriptions": false},
        "password": "", "url": "127.0.0.1:1883", "username": ""})"));
    const auto texts = capture.texts();
    // Exactly one announcement of the defaults, even though both construction and toJson run.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "[MQTT::Config] Loading default configuration."), 1);
}

TEST(MQTTConfig, MergeKeepsDefaultsAndExtraKeys)
{
    // Only url is given: every other field keeps its default, and the unknown extra key is carried
    // through to toJson.
    const MQTT::Config config = merged(json::parse(R"({"url": "10.0.0.7:1884", "extra": {"x": 1}})"));
    EXPECT_EQ(config.getUrl(), "10.0.0.7:1884");
    EXPECT_EQ(config.getUsername(), "");
    EXPECT_EQ(config.getPassword(), "");
    EXPECT_EQ(config.getClientId(), "");
    EXPECT_EQ(config.getBase(), "");
    EXPECT_EQ(config.getKeepAlive(), 20u);
    EXPECT_FALSE(config.getLogPayload() || config.getLogSubscriptions() || config.getLogPublished() ||
                 config.getLogReceived());
    EXPECT_EQ(config.toJson()["extra"], json::parse(R"({"x": 1})"));
}

// A number or a text holding one (the reading's rules are JsonSetting's) up
// to 32 bits is taken, and clamped to what MQTT carries; one over it is
// refused and the default stays.
TEST(MQTTConfig, KeepAliveReadsBaseZeroAndClamps)
{
    // Text forms are accepted with a sign, leading space and zero, or hex prefix (0x1E gives 30
    // while 036 gives 36). Values up to 32 bits above 65535 clamp with a warning. Values past 32
    // bits or in exponent form throw SettingError and leave the default 20.
    const struct {
        json value;
        unsigned int expected;
        bool warned;
        bool refused = false;
    } cases[] = {
        {"+30", 30, false},          {" 036", 36, false},          {"0x1E", 30, false},
        {0, 0, false},               {65535, 65535, false},        {70000, 65535, true},
        {4294967295U, 65535, true},  {"4294967295", 65535, true},  {4294967296U, 20, false, true},
        {"4294967296", 20, false, true}, {"1e+06", 20, false, true},
    };
    for (const auto& c : cases) {
        LogCapture capture;
        MQTT::Config config("", "MQTT");
        bool refused = false;
        // A refused value throws out of fromJson, and the config must still hold its default
        // afterwards.
        try {
            config.fromJson(json{{"keepAliveSec", c.value}});
        } catch (const SettingError&) {
            refused = true;
        }
        EXPECT_EQ(refused, c.refused) << c.value;
        EXPECT_EQ(config.getKeepAlive(), c.expected) << c.value;
        bool warned = false;
        for (const auto& line : capture.lines()) {
            // rfind from position 0 tests for a prefix, so any line starting with the keep-alive
            // warning counts.
            warned = warned || line.text.rfind("[MQTT::Config] Keep-alive", 0) == 0;
        }
        EXPECT_EQ(warned, c.warned) << c.value;
    }
}

// Only the words on, TRUE, High and 1 (so letter case does not matter for these), and the values
// true and 1, switch a flag on; yes, 0, false, 2 and null leave it off.
TEST(MQTTConfig, SwitchesAreOnOnlyForTheTrueWords)
{
    const struct {
        json value;
        bool expected;
    } cases[] = {
        {"on", true}, {"TRUE", true}, {"High", true}, {"1", true}, {true, true}, {1, true},
        {"yes", false}, {"0", false}, {false, false}, {2, false}, {nullptr, false},
    };
    for (const auto& c : cases) {
        const json log{{"payload", c.value}, {"published", c.value}, {"received", c.value},
                       {"subscriptions", c.value}};
        const MQTT::Config config = merged(json{{"log", log}});
        EXPECT_EQ(config.getLogPayload(), c.expected) << c.value;
        EXPECT_EQ(config.getLogPublished(), c.expected) << c.value;
        EXPECT_EQ(config.getLogReceived(), c.expected) << c.value;
        EXPECT_EQ(config.getLogSubscriptions(), c.expected) << c.value;
    }
}
