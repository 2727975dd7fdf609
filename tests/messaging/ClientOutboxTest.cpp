// Publications the connection refuses, or cannot take yet, through the
// client's publish seam, on a real broker: one error line names the topic
// and the reason, what waits goes out in order once there is room, a
// retained topic keeps only its latest value, and a full outbox refuses
// the publication beyond its bound.

#include <gtest/gtest.h>
#include <syslog.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tests/messaging/ClientFixture.h"
#include "tests/messaging/MqttPeer.h"
#include "tests/support/LogCapture.h"

namespace {

using Answer = std::optional<MQTTClient::PublishResult>;

const std::string kRoot = "tavo/lumacore/";

MQTT::Message plain(const std::string& topic, const std::string& payload)
{
    return MQTT::Message(topic, payload, MQTT::Retained::No, MQTT::QoS::AtMostOnce);
}

MQTT::Message retained(const std::string& topic, const std::string& payload)
{
    return MQTT::Message(topic, payload, MQTT::Retained::Yes, MQTT::QoS::AtMostOnce);
}

class ClientOutbox : public ClientFixture
{
protected:
    ClientOutbox() { peer.subscribe(kRoot + "#"); }

    // Makes the connection answer that its buffer is full while `full`
    // holds; the seam shares the flag, as the client outlives this fixture.
    void fullWhileSet()
    {
        client->seams.connectionAnswer = [full = full](const std::string&) -> Answer {
            if (full->load())
                return MQTTClient::PublishResult{MQTTClient::PublishResult::Full,
                                                 "MQTT error [-12]: No more messages can be buffered"};
            return std::nullopt;
        };
    }

    // The topics and payloads the peer got, until count came or 10 s passed.
    std::vector<std::string> received(size_t count)
    {
        std::vector<std::string> got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            for (const auto& message : peer.takeAll())
                got.push_back(message->get_topic().substr(kRoot.size()) + "=" + message->to_string());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return got;
    }

    // Lines at priority whose text holds text.
    static int linesWith(const LogCapture& capture, const std::string& text, int priority = LOG_ERR)
    {
        int count = 0;
        for (const auto& line : capture.lines())
            count += line.priority == priority && line.text.find(text) != std::string::npos;
        return count;
    }

    MqttPeer peer{broker.url(), "peer"};
    std::shared_ptr<std::atomic<bool>> full = std::make_shared<std::atomic<bool>>(true);
};

TEST_F(ClientOutbox, ARefusedPublicationIsOneErrorLineWithTopicAndReasonAndTheNextGoOut)
{
    client->seams.connectionAnswer = [refusals = std::make_shared<std::atomic<int>>(1)](
                                         const std::string& topic) -> Answer {
        if (topic == kRoot + "a" && refusals->fetch_sub(1) > 0)
            return MQTTClient::PublishResult{MQTTClient::PublishResult::Refused, "MQTT error [-1]: Failure"};
        return std::nullopt;
    };
    startConnected();
    LogCapture capture;
    client->publish(plain("a", "1"), true);
    client->publish(plain("b", "2"), true);
    client->publish(plain("a", "3"), true);
    EXPECT_EQ(received(2), (std::vector<std::string>{"b=2", "a=3"}));
    EXPECT_EQ(linesWith(capture, "[MQTT::Client] Publication on 'tavo/lumacore/a' refused: MQTT error [-1]: Failure"), 1);
    EXPECT_EQ(linesWith(capture, "[MQTT::Client] Publications on 'tavo/lumacore/a' go out again after 1 refused in ",
                        LOG_INFO),
              1);
}

TEST_F(ClientOutbox, WhatTheLibraryCannotTakeYetGoesOutInOrderWithTheLatestRetainedValue)
{
    fullWhileSet();
    startConnected();
    LogCapture capture;
    client->publish(plain("n", "1"), true);
    client->publish(retained("r", "1"), true);
    client->publish(plain("n", "2"), true);
    client->publish(retained("r", "2"), true);
    client->publish(plain("n", "3"), true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(peer.takeAll().empty());
    *full = false;
    EXPECT_EQ(received(4), (std::vector<std::string>{"n=1", "n=2", "r=2", "n=3"}));
    EXPECT_EQ(linesWith(capture, "refused"), 0);
}

TEST_F(ClientOutbox, AFullOutboxRefusesThePublicationBeyondItsBoundAndSendsTheRest)
{
    fullWhileSet();
    startConnected();
    LogCapture capture;
    for (size_t i = 0; i <= MQTT::Outbox::kMaxCount; ++i)
        client->publish(plain("n", std::to_string(i)), true);
    EXPECT_EQ(linesWith(capture, "[MQTT::Client] Publication on 'tavo/lumacore/n' refused: the outbox is full (4096 "
                                  "publications, "),
              1);
    *full = false;
    const std::vector<std::string> got = received(MQTT::Outbox::kMaxCount);
    ASSERT_EQ(got.size(), MQTT::Outbox::kMaxCount);
    EXPECT_EQ(got.front(), "n=0");
    EXPECT_EQ(got.back(), "n=" + std::to_string(MQTT::Outbox::kMaxCount - 1));
}

} // namespace
