// The reference in docs/ against what the daemon serves: docs/tcp.md names
// every command of the TCP service's table and no other, and docs/mqtt.md
// has a row for every node and RPC the running daemon subscribes, and no row
// without a placeholder for one it does not. A table row's first cell names
// the command, node or RPC in backticks; which kind a table lists is its
// header's first cell ("Command", "Node", "RPC"); "<...>" stands for one
// topic level, and the node table's "(the root)" for the empty path.
//
// docs/limits.md's bounds against the constants that enforce them: each
// row that states a bound carries an anchor, and the row's Bound cell holds
// each of its constants as the docs write them ("1 MiB", "1,024", "150 ms").
// The options of `lumacore -h` are those of docs/lumacore.md.

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DaemonProcess.h"
#include "ServiceDaemon.h"
#include "app/BoardMqttAdaptor.h"
#include "app/Config.h"
#include "app/StopDeadline.h"
#include "app/TCPService.h"
#include "board/BootloaderStatus.h"
#include "board/Firmware.h"
#include "board/Hardware.h"
#include "board/Manager.h"
#include "foundation/JsonText.h"
#include "foundation/KeyPath.h"
#include "foundation/LogRepeat.h"
#include "foundation/String.h"
#include "image/Image.h"
#include "image/ImageLimits.h"
#include "lpc/LPCDriver.h"
#include "messaging/Config.h"
#include "messaging/JsonNesting.h"
#include "messaging/LambdaTree.h"
#include "messaging/MQTTClient.h"
#include "messaging/Outbox.h"
#include "messaging/TCPClient.h"
#include "messaging/TopicText.h"
#include "support/TempDir.h"

namespace {

const std::string kRoot = "tavo/lumacore/";

struct Row {
    std::string header;
    std::string first;
};

std::string trimmed(const std::string& text)
{
    const size_t begin = text.find_first_not_of(' ');
    const size_t end = text.find_last_not_of(' ');
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

std::string firstCell(const std::string& line)
{
    return trimmed(line.substr(1, line.find('|', 1) - 1));
}

// The first cell of every table row of the file, as written, with its
// table's header.
std::vector<Row> firstCells(const char* name)
{
    std::istringstream text(readFile(std::string(LUMACORE_SOURCE_DIR) + "/docs/" + name));
    std::vector<Row> rows;
    std::string header;
    std::string line;
    bool inTable = false;
    while (std::getline(text, line)) {
        if (line.rfind("|", 0) != 0) {
            inTable = false;
        } else if (!inTable) {
            header = firstCell(line);
            inTable = true;
        } else {
            rows.push_back({header, firstCell(line)});
        }
    }
    return rows;
}

// The names of every table row of the file, with their table's header.
std::vector<Row> tableRows(const char* name)
{
    std::vector<Row> rows;
    for (const Row& row : firstCells(name)) {
        const std::string& cell = row.first;
        if (cell == "(the root)") {
            rows.push_back({row.header, ""});
        } else if (cell.size() > 2 && cell.front() == '`' && cell.back() == '`') {
            rows.push_back({row.header, cell.substr(1, cell.size() - 2)});
        }
    }
    return rows;
}

std::set<std::string> documented(const std::vector<Row>& rows, const std::string& header)
{
    std::set<std::string> names;
    for (const auto& row : rows) {
        if (row.header == header)
            names.insert(row.first);
    }
    return names;
}

bool hasPlaceholder(const std::string& pattern)
{
    return pattern.find('<') != std::string::npos;
}

// Level by level; "<...>" matches any one level.
bool matches(const std::string& name, const std::string& pattern)
{
    const auto levels = String::tokenizeV(name, "/");
    const auto wanted = String::tokenizeV(pattern, "/");
    if (levels.size() != wanted.size())
        return false;
    for (size_t i = 0; i < levels.size(); ++i) {
        if (wanted[i] != levels[i] && !(wanted[i].front() == '<' && wanted[i].back() == '>'))
            return false;
    }
    return true;
}

// Every served name matches a row, and every row without a placeholder is
// served.
void expectAgree(const std::set<std::string>& served, const std::set<std::string>& rows, const char* kind)
{
    for (const auto& name : served) {
        bool found = false;
        for (const auto& pattern : rows)
            found = found || matches(name, pattern);
        EXPECT_TRUE(found) << kind << " '" << name << "' has no row in docs/mqtt.md";
    }
    for (const auto& pattern : rows) {
        if (!hasPlaceholder(pattern)) {
            EXPECT_EQ(served.count(pattern), 1u) << "docs/mqtt.md names the " << kind << " '" << pattern
                                                 << "', which the daemon does not serve";
        }
    }
}

// The topics the daemon's log shows it subscribing as the given kind
// ("command", "rpc"), below the root.
std::set<std::string> subscribed(const std::string& log, const std::string& kind)
{
    std::set<std::string> topics;
    const std::string marker = "Subscribing to " + kind + " '" + kRoot;
    for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
        const size_t begin = at + marker.size();
        topics.insert(log.substr(begin, log.find('\'', begin) - begin));
    }
    return topics;
}

// The cells of a table row, trimmed.
std::vector<std::string> cells(const std::string& line)
{
    std::vector<std::string> result;
    size_t begin = 1;
    for (size_t bar = line.find('|', begin); bar != std::string::npos; bar = line.find('|', begin)) {
        result.push_back(trimmed(line.substr(begin, bar - begin)));
        begin = bar + 1;
    }
    return result;
}

// Anchor of each row of docs/limits.md whose first cell has one, to its
// Bound cell; rows without an anchor under the key of their first cell.
std::map<std::string, std::string> limitRows()
{
    std::istringstream text(readFile(std::string(LUMACORE_SOURCE_DIR) + "/docs/limits.md"));
    const std::regex anchor("^<a id=\"([a-z-]+)\"></a>");
    std::map<std::string, std::string> rows;
    std::string line;
    while (std::getline(text, line)) {
        const std::vector<std::string> row = cells(line);
        if (line.rfind("|", 0) != 0 || row.size() < 4 || row[0] == "What" || row[0].rfind("---", 0) == 0)
            continue;
        std::smatch found;
        const std::string key = std::regex_search(row[0], found, anchor) ? found[1].str() : "no anchor: " + row[0];
        EXPECT_EQ(rows.count(key), 0u) << "docs/limits.md has two rows " << key;
        rows[key] = row[1];
    }
    return rows;
}

std::string grouped(unsigned long long number)
{
    std::string digits = std::to_string(number);
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

// Sizes as the docs write them: whole MiB or KiB where they divide, octets
// otherwise.
std::string octets(unsigned long long number)
{
    if (number >= 1024 * 1024 && number % (1024 * 1024) == 0)
        return grouped(number / (1024 * 1024)) + " MiB";
    if (number >= 1024 && number % 1024 == 0)
        return grouped(number / 1024) + " KiB";
    return grouped(number) + " octets";
}

std::string milliseconds(long long ms)
{
    return grouped(static_cast<unsigned long long>(ms)) + " ms";
}

// Whole seconds.
std::string seconds(long long ms)
{
    EXPECT_EQ(ms % 1000, 0) << ms << " ms is written in seconds";
    return grouped(static_cast<unsigned long long>(ms / 1000)) + " s";
}

std::string levels(size_t number)
{
    return grouped(number) + " levels";
}

// text stands in cell as a whole: no digit, and no grouped digit, joins it.
bool holds(const std::string& cell, const std::string& text)
{
    const auto digit = [&cell](size_t at) { return at < cell.size() && std::isdigit(uint8_t(cell[at])); };
    for (size_t at = cell.find(text); at != std::string::npos; at = cell.find(text, at + 1)) {
        const size_t end = at + text.size();
        const bool before = at > 0 && (digit(at - 1) || (cell[at - 1] == ',' && at > 1 && digit(at - 2)));
        const bool after = digit(end) || ((cell[end] == ',' || cell[end] == '.') && digit(end + 1));
        if (!before && !after)
            return true;
    }
    return false;
}

// Each anchored bound of docs/limits.md and the constants that enforce it.
std::map<std::string, std::vector<std::string>> enforcedBounds()
{
    using tavo::Board::TCP::Service;
    const size_t fileRoot = MQTT::kMaxTopicOctets - 1 - LambdaTree::kMaxNodePath - std::strlen("/set/request/+/+");
    return {
        {"payload", {octets(MQTTClient::kMaxPayloadSize)}},
        {"json-nesting", {levels(kMaxJsonNesting)}},
        {"draw-items", {grouped(tavo::Board::MqttAdaptor::kMaxDrawItems)}},
        {"outbox", {grouped(MQTT::Outbox::kMaxCount) + " publications", octets(MQTT::Outbox::kMaxOctets)}},
        {"topic", {octets(MQTT::kMaxTopicOctets)}},
        {"keep-alive", {grouped(MQTT::Config::kMaxKeepAliveSec) + " s"}},
        {"texts", {octets(tavo::Config::Config::kMaxRemoteText)}},
        {"config-size", {octets(tavo::Config::Config::kMaxRemoteFile)}},
        {"config-nodes", {grouped(LambdaTree::kMaxMirrorNodes)}},
        {"node-path", {octets(LambdaTree::kMaxNodePath)}},
        {"all-paths", {octets(LambdaTree::kMaxMirrorPaths)}},
        {"refresh", {grouped(LambdaTree::kMaxMirrorNodes + 1)}},
        {"root", {octets(MQTT::kMaxSetBaseOctets), levels(MQTT::kMaxSetBaseLevels)}},
        {"file", {octets(tavo::Config::Config::kMaxFileOctets), levels(kMaxJsonNesting)}},
        {"root-file", {octets(fileRoot)}},
        {"tcp-line", {octets(TCPClient::kMaxLine)}},
        {"tcp-pause", {milliseconds(Service::READ_TIMEOUT_MS), seconds(Service::UPLOAD_READ_TIMEOUT_MS)}},
        {"tcp-write", {seconds(Service::WRITE_TIMEOUT_MS)}},
        {"tcp-events", {grouped(Service::kMaxQueuedEvents) + " lines", grouped(Service::kMaxHeldEvents)}},
        {"tcp-upload", {octets(IMAGE_MAX_BUFFER), seconds(Service::UPLOAD_READ_TIMEOUT_MS)}},
        {"screen-text", {octets(LPCDriver::kMaxScreenText)}},
        {"font", {"0 to " + grouped(Service::kMaxFont)}},
        {"board",
         {milliseconds(LPCDriver::kDefaultReceiveTimeoutMs), milliseconds(LPCDriver::kDownloadReceiveTimeoutMs),
          grouped(LPCDriver::kDefaultTransmitRetries) + " times"}},
        {"device", {seconds(tavo::Board::Manager::kReopenPeriodMs)}},
        {"led-steps", {grouped(LPCDriver::kMaxLedSteps)}},
        {"image",
         {octets(IMAGE_MAX_FILE) + " read", grouped(IMAGE_MAX_SIDE) + " pixels",
          octets(IMAGE_MAX_BUFFER) + " for any buffer", octets(IMAGE_MAX_RAW_FILE)}},
        {"firmware-file", {octets(tavo::Board::Firmware::MaxFileSize)}},
        {"firmware-reset", {seconds(tavo::Board::Manager::kResetSettleMs), seconds(tavo::Board::Manager::kResetAnswerMs)}},
        {"restart", {seconds(tavo::Board::Manager::kRestartMarginSeconds * 1000),
                     grouped(tavo::Board::Manager::kStartReadRetries) + " more tries",
                     grouped(tavo::Board::Manager::kStartRetries) + " more requests"}},
        {"parameter", {octets(LPCDriver::kMaxParameterName), octets(LPCDriver::kMaxParameterText)}},
        {"stop", {seconds(kStopBound.count())}},
        {"last-status", {milliseconds(tavo::Board::Manager::kLastStatusMs)}},
        {"start-reads", {grouped(tavo::Board::Manager::kStartReadRetries) + " more tries",
                         grouped(tavo::Board::Manager::kStartRetries) + " more requests"}},
        {"log-repeats", {grouped(LogRepeat::kWindow.count()) + " minutes", grouped(LogRepeat::kMaxKeys) + " conditions"}},
        {"log", {octets(JsonText::kMaxText), octets(KeyPath::kMaxAlignedCell), grouped(JsonText::kMaxNodes) + " nodes"}},
    };
}

// The options a table row's first cell names in backticks: "-x", "--name"
// and the positional "device".
std::set<std::string> optionNames(const std::string& text, const std::regex& option)
{
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1].str());
    return names;
}

std::string withoutLastLevel(const std::string& topic)
{
    const size_t slash = topic.rfind('/');
    return slash == std::string::npos ? std::string() : topic.substr(0, slash);
}

// The cells of every row of the file's tables whose header's first cell is
// header.
std::vector<std::vector<std::string>> rowsUnder(const char* name, const std::string& header)
{
    std::istringstream text(readFile(std::string(LUMACORE_SOURCE_DIR) + "/docs/" + name));
    std::vector<std::vector<std::string>> rows;
    bool inTable = false;
    bool wanted = false;
    std::string line;
    while (std::getline(text, line)) {
        if (line.rfind("|", 0) != 0) {
            inTable = false;
        } else if (!inTable) {
            wanted = firstCell(line) == header;
            inTable = true;
        } else if (wanted && line.rfind("|---", 0) != 0) {
            rows.push_back(cells(line));
        }
    }
    return rows;
}

// The numbers a first cell stands for: "3" or "7 to 15".
std::vector<unsigned> numbersOf(const std::string& cell)
{
    const size_t to = cell.find(" to ");
    const unsigned first = static_cast<unsigned>(std::stoul(cell));
    const unsigned last = to == std::string::npos ? first : static_cast<unsigned>(std::stoul(cell.substr(to + 4)));
    std::vector<unsigned> numbers;
    for (unsigned number = first; number <= last; ++number)
        numbers.push_back(number);
    return numbers;
}

// The names of the bits set in a status's JSON form; "" for none.
std::string namedBits(const nlohmann::json& status)
{
    std::string names;
    for (const auto& [name, set] : status.items()) {
        if (name != "noAction" && set.get<bool>())
            names += (names.empty() ? "" : ",") + name;
    }
    return names;
}

} // namespace

TEST(ReferenceDocs, TcpTablesNameEveryCommandAndNoOther)
{
    const std::set<std::string> rows = documented(tableRows("tcp.md"), "Command");
    const auto words = tavo::Board::TCP::Service::commandWords();
    const std::set<std::string> served(words.begin(), words.end());
    for (const auto& word : served)
        EXPECT_EQ(rows.count(word), 1u) << "the command " << word << " has no row in docs/tcp.md";
    for (const auto& row : rows)
        EXPECT_EQ(served.count(row), 1u) << "docs/tcp.md names " << row << ", which is no command";
}

TEST(ReferenceDocs, MqttTablesNameEveryServedNodeAndRpc)
{
    ServiceDaemon service;
    ASSERT_TRUE(service.run({{"mqtt", {{"log", {{"subscriptions", true}}}}}}));
    const std::string log = service.daemon.err();

    // A node's topics are its path and a verb; the RPCs of its forms have
    // the same names.
    const std::set<std::string> commands = subscribed(log, "command");
    std::set<std::string> nodes;
    for (const auto& topic : commands)
        nodes.insert(withoutLastLevel(topic));
    std::set<std::string> rpcs;
    for (const auto& topic : subscribed(log, "rpc")) {
        const std::string name = topic.substr(0, topic.find("/request/+"));
        if (commands.count(name) == 0)
            rpcs.insert(name);
    }
    ASSERT_GT(nodes.size(), 100u) << log;
    ASSERT_GT(rpcs.size(), 10u) << log;

    const std::vector<Row> rows = tableRows("mqtt.md");
    expectAgree(nodes, documented(rows, "Node"), "node");
    expectAgree(rpcs, documented(rows, "RPC"), "RPC");
}

TEST(ReferenceDocs, LimitsRowsStateTheBoundsTheCodeEnforces)
{
    const std::map<std::string, std::string> rows = limitRows();
    const auto bounds = enforcedBounds();
    for (const auto& [key, bound] : rows) {
        const bool numeric = std::any_of(bound.begin(), bound.end(), [](char c) { return std::isdigit(uint8_t(c)); });
        if (numeric) {
            EXPECT_EQ(bounds.count(key), 1u) << "docs/limits.md row '" << key << "' states a bound no test maps";
        }
    }
    for (const auto& [anchor, renderings] : bounds) {
        const auto row = rows.find(anchor);
        ASSERT_NE(row, rows.end()) << "docs/limits.md has no row with the anchor '" << anchor << "'";
        for (const std::string& text : renderings)
            EXPECT_TRUE(holds(row->second, text)) << "the bound of '" << anchor << "' is " << text
                                                  << ", its row says: " << row->second;
    }
}

TEST(ReferenceDocs, OptionsAreThoseTheHelpLists)
{
    DaemonProcess daemon;
    ASSERT_EQ(daemon.run({"-h"}, 10000), 0);
    const std::string help = daemon.out();
    std::set<std::string> listed;
    std::istringstream lines(help);
    std::string line;
    const std::regex helpOption("(?:^|[ ,])(--?[A-Za-z][A-Za-z-]*)");
    while (std::getline(lines, line)) {
        if (line.rfind("  ", 0) != 0)
            continue;
        const std::string names = line.substr(0, line.find("  ", 2));
        if (trimmed(names).rfind("-", 0) != 0 && trimmed(names).rfind("device", 0) != 0)
            continue;
        const auto found = optionNames(names, helpOption);
        listed.insert(found.begin(), found.end());
        if (trimmed(names).rfind("device", 0) == 0)
            listed.insert("device");
    }
    ASSERT_GT(listed.size(), 10u) << help;

    std::set<std::string> documented;
    const std::regex docOption("`(--?[A-Za-z][A-Za-z-]*|device)`");
    for (const Row& row : firstCells("lumacore.md")) {
        if (row.header == "Option") {
            const auto found = optionNames(row.first, docOption);
            documented.insert(found.begin(), found.end());
        }
    }
    EXPECT_EQ(documented, listed) << help;
}

// docs/tcp.md's tables under getHWStatus and getBootStatus name what the
// code names, row by row, and leave no reason or bit out.
TEST(ReferenceDocs, StatusTablesNameWhatTheCodeNames)
{
    std::set<unsigned> reasons;
    for (const auto& row : rowsUnder("tcp.md", "Reason (low four bits)")) {
        ASSERT_EQ(row.size(), 2u);
        for (const unsigned low : numbersOf(row[0])) {
            reasons.insert(low);
            for (const unsigned high : {0x00u, 0x10u, 0x70u, 0x80u}) {
                LPCHWStatus raw{};
                raw.bootReason = static_cast<uint8_t>(low | high);
                const std::string name = high == 0x80u ? "Undefined" : row[1];
                EXPECT_EQ(tavo::Board::Hardware::Status(raw).toJson()["lastBootReason"], name) << int(raw.bootReason);
            }
        }
    }
    EXPECT_EQ(reasons.size(), 16u);

    std::set<unsigned> bits;
    for (const auto& row : rowsUnder("tcp.md", "Bit")) {
        ASSERT_EQ(row.size(), 4u);
        for (const unsigned bit : numbersOf(row[0])) {
            bits.insert(bit);
            const std::bitset<16> word(1u << bit);
            if (row[0].find(" to ") == std::string::npos) {
                EXPECT_EQ(row[1], String::format("%lx", word.to_ulong())) << "bit " << bit;
            }
            const auto named = [](const std::string& cell) { return cell == "—" ? std::string() : cell; };
            EXPECT_EQ(namedBits(tavo::Board::BootloaderStatus::CorvidNX(word).toJson()), named(row[2])) << bit;
            EXPECT_EQ(namedBits(tavo::Board::BootloaderStatus::LPC176xFlashBoot(word).toJson()), named(row[3])) << bit;
        }
    }
    EXPECT_EQ(bits.size(), 16u);
}
