/*
 * Runs commands and RPCs against a real broker, with a peer client that publishes requests and
 * reads what comes back. A command handler or RPC handler is registered on the fixture's client
 * before it connects. Requests on <name>/request/... are answered on the matching response path.
 * Handler exceptions and unmatched request topics are reported as JSON on <root>/error. The slow
 * tests add a second client, a broker restart and a reconfiguration from inside a handler.
 */
#include "tests/messaging/ClientFixture.h"
#include "tests/messaging/MqttPeer.h"

#include <future>
#include <stdexcept>

namespace {

class ClientRpc : public ClientFixture
{
protected:
    // Serves "svc" with the request's name, id and payload as data.
    void serveEcho()
    {
        // The reply echoes the request's name, id and payload, so each test can see how the client
        // split the request topic.
        client->subscribeRpc("svc", [](const std::string& name, const std::string& payload, const std::string& id) {
            return MQTT::Client::makeRpcCompleted({{"name", name}, {"id", id}, {"payload", payload}});
        });
    }
    MqttPeer peer{broker.url(), "peer"};
};

TEST_F(ClientRpc, InternalCommandsGetTheirTopicRelativeToTheRootAndTheFirstHandlerStays)
{
    std::promise<std::string> received;
    client->subscribeCommand("cmd/x", [&](const MQTT::Message& m) { received.set_value(m.topic + " " + m.payload); },
                             true);
    // A second handler on the same topic is ignored; the FAIL would fire if it had replaced the
    // first.
    client->subscribeCommand("cmd/x", [](const MQTT::Message&) { FAIL() << "second handler called"; }, true);
    // The argument matches the subscriptions made here: one command, as the expected topics in the
    // reconnection test suggest.
    startConnected(1);
    peer.publish("tavo/lumacore/cmd/x", "on");
    auto result = received.get_future();
    ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ("cmd/x on", result.get());
    // The first unsubscribe removes the entry; the second finds nothing and returns false.
    EXPECT_TRUE(client->unsubscribeCommand("cmd/x", true));
    EXPECT_FALSE(client->unsubscribeCommand("cmd/x", true));
}

TEST_F(ClientRpc, FailuresAndUnknownTopicsAreReportedOnTheErrorTopic)
{
    client->subscribeCommand("cmd/x", [](const MQTT::Message&) { throw std::runtime_error("boom"); }, true);
    serveEcho();
    // 3 = cmd/x plus the two request patterns of svc, svc/request/+ and svc/request/+/+.
    startConnected(3);
    peer.subscribe("tavo/lumacore/error");
    // In MQTT a + matches an empty level, so svc/request//42 reaches the client through the
    // two-level pattern, yet it answers "Unknown topic". A thrown handler's message becomes
    // "error", and the full topic becomes "command".
    const struct {
        const char* topic;
        const char* error;
    } cases[] = {
        {"tavo/lumacore/cmd/x", R"({"command":"tavo/lumacore/cmd/x","error":"boom"})"},
        {"tavo/lumacore/svc/request//42", R"({"command":"tavo/lumacore/svc/request//42","error":"Unknown topic"})"},
    };
    for (const auto& c : cases) {
        peer.publish(c.topic, "1");
        const auto error = peer.next("tavo/lumacore/error");
        ASSERT_TRUE(error) << c.topic;
        EXPECT_EQ(c.error, error->to_string());
    }
}

TEST_F(ClientRpc, RequestsAreAnsweredOnTheMirroredResponseTopic)
{
    serveEcho();
    client->subscribeRpc("bad", [](const std::string&, const std::string&, const std::string&) -> std::string {
        throw std::runtime_error("boom");
    });
    startConnected(4);
    peer.subscribe("tavo/lumacore/+/response/#");
    // Each row is request suffix, expected response suffix and reply. "request" becomes "response"
    // and an optional middle level such as "tool" is kept. A throwing handler gives completed
    // false with the exception text as description.
    const char* cases[][3] = {
        {"svc/request/42", "svc/response/42", R"({"completed":true,"data":{"id":"42","name":"svc","payload":"p"}})"},
        {"svc/request/tool/42", "svc/response/tool/42",
         R"({"completed":true,"data":{"id":"42","name":"svc","payload":"p"}})"},
        {"bad/request/7", "bad/response/7", R"({"completed":false,"error":{"description":"boom"}})"},
    };
    for (const auto& c : cases) {
        peer.publish(std::string("tavo/lumacore/") + c[0], "p");
        const auto reply = peer.next(std::string("tavo/lumacore/") + c[1]);
        ASSERT_TRUE(reply) << c[0];
        EXPECT_EQ(c[2], reply->to_string());
    }
}

// Its tests over five seconds, under the slow label.
class ClientRpcSlow : public ClientRpc {};

TEST_F(ClientRpcSlow, RpcBetweenTwoClientsRoundTripsAndTimesOutWithoutAResponder)
{
    serveEcho();
    startConnected(2);
    MQTT::Client caller("tavo/lumacore", "MQTT");
    caller.setConfig(clientConfig(broker.url(), "caller"));
    caller.start();
    ASSERT_TRUE(caller.waitConnected(10000));
    const auto reply = caller.rpc("tavo/lumacore/svc", "hi", 5000);
    EXPECT_TRUE(reply.first);
    EXPECT_NE(std::string::npos, reply.second.find(R"("payload":"hi")")) << reply.second;

    // With no responder, a 300 ms timeout yields false and empty text.
    const auto none = caller.rpc("tavo/lumacore/nobody", "x", 300);
    EXPECT_FALSE(none.first);
    EXPECT_EQ("", none.second);
    // Both temporary subscriptions of the caller are dropped again.
    const std::string unsubscribed = "Received UNSUBSCRIBE from caller";
    // Unsubscribes reach the broker asynchronously, so its log is polled for up to 5 s in 50 ms
    // steps. The exact count then rules out extra unsubscribes.
    for (int waited = 0; waited < 5000 && occurrences(broker.log(), unsubscribed) < 2; waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(2, occurrences(broker.log(), unsubscribed));
}

TEST_F(ClientRpcSlow, AReconnectionSubscribesExactlyTheTablesInOrder)
{
    auto ignore = [](const MQTT::Message&) {};
    // With false the topic is used as given, while true puts it under the root, as the expected
    // list shows ("ext/topic" against "tavo/lumacore/cmd/x").
    client->subscribeCommand("ext/topic", ignore, false);
    client->subscribeCommand("cmd/x", ignore, true);
    serveEcho();
    client->subscribeExpectedRpc("remote/target");
    client->subscribeExpectedResponse("resp/topic");
    startConnected(6);
    // Cleared first, so only the subscriptions made after the broker restart are compared.
    clearGranted();
    broker.stop();
    broker.start();
    ASSERT_TRUE(client->waitConnected(25000));
    const std::vector<std::string> expected = {
        "ext/topic", "tavo/lumacore/cmd/x", "tavo/lumacore/svc/request/+", "tavo/lumacore/svc/request/+/+",
        "remote/target/response/+", "resp/topic"};
    EXPECT_TRUE(waitGranted(expected.size()));
    EXPECT_EQ(expected, grantedTopics());
}

class ClientRpcWithoutRoot : public ClientRpc
{
protected:
    // An empty root leaves topics unprefixed, so requests arrive on gpio/set/request/9.
    ClientRpcWithoutRoot() : ClientRpc() { client->setConfig(clientConfig(broker.url(), clientId, "")); }
};

TEST_F(ClientRpcWithoutRoot, AnRpcIsDispatchedUnderAnEmptyRoot)
{
    client->subscribeRpc("gpio/set", [](const std::string&, const std::string&, const std::string&) {
        // A null result gives a reply with no "data" key.
        return MQTT::Client::makeRpcCompleted(nullptr);
    });
    startConnected(2);
    peer.subscribe("gpio/set/response/+");
    peer.publish("gpio/set/request/9", "1");
    const auto reply = peer.next("gpio/set/response/9");
    ASSERT_TRUE(reply);
    EXPECT_EQ(R"({"completed":true})", reply->to_string());
}

TEST_F(ClientRpcSlow, CommandsAnswerAndASetConfigOnTheDeliveryThreadReconnects)
{
    client->subscribeCommand("cmd/ask", [this](const MQTT::Message& m) {
        // Passed false, so "resp/here" stays outside the root, where the caller waits for it.
        client->publish(MQTT::Message("resp/here", "answer to " + m.payload, MQTT::Retained::No,
                                      MQTT::QoS::AtMostOnce), false);
        // The reconfiguration runs on the delivery thread. The test then expects a reconnection
        // and exactly one stop.
        MQTT::Config changed = client->getConfig();
        changed.setKeepAlive(30);
        client->setConfig(changed);
    }, true);
    startConnected(1);
    MQTT::Client caller("tavo/lumacore", "MQTT");
    caller.setConfig(clientConfig(broker.url(), "caller"));
    caller.start();
    ASSERT_TRUE(caller.waitConnected(10000));
    const auto reply = caller.command("tavo/lumacore/cmd/ask", "resp/here", "q", 5000);
    EXPECT_TRUE(reply.first);
    EXPECT_EQ("answer to q", reply.second);
    EXPECT_TRUE(client->waitConnected(25000));
    EXPECT_EQ(1, stops.load());
}

} // namespace
