/*
 * Holds the board's settings and turns them to and from JSON. The settings are the status period,
 * display brightness and mode, shutdown delay and IMU high-g figures, plus a power flag per
 * peripheral, a JSON setting per GPIO pin and a protocol and duplex per serial port. The two flags
 * given to the constructor decide whether the shutdown delay and the display section are written
 * by toJson and read by fromJson. fromJson changes only what the JSON names; for power, GPIO and
 * serial it updates only entries that the setters have already created, so JSON cannot add
 * peripherals, pins or ports.
 */
#include "board/Config.h"

#include <cstdint>

#include "foundation/JsonSetting.h"

namespace tavo::Board {

namespace {

// Descriptions of the expected value handed to JsonSetting; kNumber is joined with an upper bound
// through upTo for the bounded settings.
const char* const kMilliseconds = "an unsigned number of milliseconds";
const char* const kSeconds = "an unsigned number of seconds";
const char* const kNumber = "an unsigned number";
// The board takes one octet for the backlight level.
constexpr std::uint64_t kMaxBrightness = UINT8_MAX;
// The firmware takes the IMU parameters as signed 32-bit numbers.
constexpr std::uint64_t kMaxImuParameter = INT32_MAX;

} // namespace

Config::Config(bool delayedShutdownSupported, bool driversDisplaySupported)
    : Logger("Lpc::Config"), mDelayedShutdownSupported(delayedShutdownSupported),
      mDriversDisplaySupported(driversDisplaySupported)
{
    // Every scalar field has a value from construction on; the power, GPIO and serial maps start
    // empty.
    defaults();
}

void Config::defaults()
{
    // This logs on every construction; Manager builds one Config in its initialiser list and a
    // second after probing, so the line appears twice.
    log(Log::Level::Info, "Loading default configuration.");
    // In milliseconds, as fromJson's description of this field states.
    mStatusPeriod = 5000;
    mDisplayBrightness = 100;
    // The mode is stored as text, not as a flag.
    mDisplayBrightnessMode = "auto";
    mDelayShutdownFor = 0;
    mImuHighGthreshold = 1200;
    mImuHighGduration = 200;
}

uint64_t Config::statusPeriod() const { return mStatusPeriod; }
uint64_t Config::displayBrightness() const { return mDisplayBrightness; }
uint64_t Config::delayShutdownFor() const { return mDelayShutdownFor; }
uint64_t Config::imuHighGthreshold() const { return mImuHighGthreshold; }
uint64_t Config::imuHighGduration() const { return mImuHighGduration; }
// Only the exact text "auto" reads as automatic. fromJsonDisplay accepts any text, so "Auto" or
// "off" both read as manual.
bool Config::displayBrightnessMode() const { return mDisplayBrightnessMode == "auto"; }

void Config::statusPeriodSet(uint64_t milliseconds) { mStatusPeriod = milliseconds; }
void Config::displayBrightnessSet(uint64_t level) { mDisplayBrightness = level; }
void Config::delayShutdownForSet(uint64_t seconds) { mDelayShutdownFor = seconds; }
void Config::imuHighGthresholdSet(uint64_t threshold) { mImuHighGthreshold = threshold; }
void Config::imuHighGdurationSet(uint64_t duration) { mImuHighGduration = duration; }
// This setter only ever writes "auto" or "manual".
void Config::displayBrightnessModeSet(bool automatic) { mDisplayBrightnessMode = automatic ? "auto" : "manual"; }

bool Config::peripheral(Peripheral peripheral) const
{
    // at throws std::out_of_range for a peripheral that has no name in the table. A peripheral
    // that was never set reads as off.
    const auto it = mPower.find(peripheralToString.at(peripheral));
    return it != mPower.end() && it->second;
}

void Config::peripheralSet(Peripheral peripheral, bool on)
{
    // This creates the entry. Only entries made here are later updated by fromJsonPower.
    mPower[peripheralToString.at(peripheral)] = on;
}

Serial::Protocol Config::serialProtocol(unsigned long port) const
{
    // at throws std::out_of_range for a port that neither serial setter has touched.
    return mSerial.at(port).first;
}

Serial::Duplex Config::serialDuplex(unsigned long port) const
{
    return mSerial.at(port).second;
}

void Config::serialProtocolSet(unsigned long port, Serial::Protocol protocol)
{
    // try_emplace starts a new port at rs232 full duplex and then overwrites one half. For
    // example, serialDuplexSet(2, half) on a fresh port gives rs232 with half duplex.
    mSerial.try_emplace(port, Serial::Protocol::rs232, Serial::Duplex::full).first->second.first = protocol;
}

void Config::serialDuplexSet(unsigned long port, Serial::Duplex duplex)
{
    mSerial.try_emplace(port, Serial::Protocol::rs232, Serial::Duplex::full).first->second.second = duplex;
}

nlohmann::json Config::pin(unsigned long pin) const
{
    // at throws std::out_of_range for a pin never given to pinSet; the setting is returned by
    // value.
    return mGpio.at(pin);
}

void Config::pinSet(unsigned long pin, const nlohmann::json& gpio)
{
    mGpio[pin] = gpio;
}

nlohmann::json Config::toJson() const
{
    // statusPeriod and imu are always written. Power, gpio and serial are written only when
    // non-empty, and delayShutdownFor and display only when their support flag is set.
    nlohmann::json j = nlohmann::json::object();
    j["statusPeriod"] = mStatusPeriod;

    if (!mPower.empty()) {
        nlohmann::json power = nlohmann::json::object();
        for (const auto& [name, on] : mPower) {
            power[name] = on;
        }
        j["power"] = power;
    }
    if (!mGpio.empty()) {
        nlohmann::json gpio = nlohmann::json::object();
        for (const auto& [pin, setting] : mGpio) {
            // JSON object keys are text, so pin 7 becomes "7". fromJsonGpio looks pins up the same
            // way, so this output reads back in.
            gpio[std::to_string(pin)] = setting;
        }
        j["gpio"] = gpio;
    }
    if (!mSerial.empty()) {
        nlohmann::json serial = nlohmann::json::object();
        for (const auto& [port, mode] : mSerial) {
            // For example, port 1 at rs485 half duplex becomes "1": {"protocol": "rs485",
            // "duplex": "half"}.
            serial[std::to_string(port)] = {
                {"protocol", mode.first == Serial::Protocol::rs232 ? "rs232" : "rs485"},
                {"duplex", mode.second == Serial::Duplex::full ? "full" : "half"},
            };
        }
        j["serial"] = serial;
    }
    if (mDelayedShutdownSupported) {
        j["delayShutdownFor"] = mDelayShutdownFor;
    }
    if (mDriversDisplaySupported) {
        j["display"] = {{"brightness", mDisplayBrightness}, {"mode", mDisplayBrightnessMode}};
    }
    j["imu"] = {{"highGthreshold", mImuHighGthreshold}, {"highGduration", mImuHighGduration}};
    return j;
}

void Config::fromJson(const nlohmann::json& j)
{
    // find on a non-object finds nothing, so such a j changes nothing.
    if (const auto it = j.find("statusPeriod"); it != j.end()) {
        mStatusPeriod = JsonSetting::unsignedNumber(*it, "statusPeriod", kMilliseconds);
    }
    // The display section is ignored, even when present, unless the driver's display was reported
    // supported.
    if (const auto it = j.find("display"); mDriversDisplaySupported && it != j.end()) {
        fromJsonDisplay(*it);
    }
    if (const auto it = j.find("power"); it != j.end()) {
        fromJsonPower(*it);
    }
    if (const auto it = j.find("gpio"); it != j.end()) {
        fromJsonGpio(*it);
    }
    if (const auto it = j.find("serial"); it != j.end()) {
        fromJsonSerial(*it);
    }
    // This is likewise skipped when delayed shutdown is unsupported.
    if (const auto it = j.find("delayShutdownFor"); mDelayedShutdownSupported && it != j.end()) {
        mDelayShutdownFor = JsonSetting::unsignedNumber(*it, "delayShutdownFor", kSeconds);
    }
    if (const auto it = j.find("imu"); it != j.end()) {
        fromJsonImu(*it);
    }
}

void Config::fromJsonDisplay(const nlohmann::json& display)
{
    if (const auto it = display.find("brightness"); it != display.end()) {
        // The value is capped at 255, the one octet the board takes.
        mDisplayBrightness = JsonSetting::unsignedNumber(*it, "display/brightness",
                                                         JsonSetting::upTo(kNumber, kMaxBrightness), kMaxBrightness);
    }
    if (const auto it = display.find("mode"); it != display.end()) {
        // Any text is stored; see displayBrightnessMode for how it is read.
        mDisplayBrightnessMode = JsonSetting::text(*it, "display/mode");
    }
}

void Config::fromJsonPower(const nlohmann::json& power)
{
    // Only peripherals already in mPower are looked up; other names in the JSON are ignored.
    for (auto& [name, on] : mPower) {
        if (const auto it = power.find(name); it != power.end()) {
            on = JsonSetting::boolean(*it, "power/" + name);
        }
    }
}

void Config::fromJsonGpio(const nlohmann::json& gpio)
{
    // Each matching pin's whole JSON value replaces the old one as given, with no check of its
    // content.
    for (auto& [pin, setting] : mGpio) {
        if (const auto it = gpio.find(std::to_string(pin)); it != gpio.end()) {
            setting = *it;
        }
    }
}

void Config::fromJsonSerial(const nlohmann::json& serial)
{
    // As with GPIO, only ports already in mSerial are read, keyed by the port number as decimal
    // text.
    for (auto& [port, mode] : mSerial) {
        const auto it = serial.find(std::to_string(port));
        if (it == serial.end()) {
            continue;
        }
        // Only the exact texts count; anything else leaves that half as it is.
        if (const auto p = it->find("protocol"); p != it->end()) {
            // Comparing with a string literal matches only a JSON string with that exact text, so
            // a number or other type here changes nothing.
            if (*p == "rs232") {
                mode.first = Serial::Protocol::rs232;
            } else if (*p == "rs485") {
                mode.first = Serial::Protocol::rs485;
            }
        }
        if (const auto d = it->find("duplex"); d != it->end()) {
            if (*d == "full") {
                mode.second = Serial::Duplex::full;
            } else if (*d == "half") {
                mode.second = Serial::Duplex::half;
            }
        }
    }
}

void Config::fromJsonImu(const nlohmann::json& imu)
{
    if (const auto it = imu.find("highGthreshold"); it != imu.end()) {
        // Both IMU values are capped at INT32_MAX, 2147483647, since the firmware takes them as
        // signed 32-bit numbers.
        mImuHighGthreshold = JsonSetting::unsignedNumber(*it, "imu/highGthreshold",
                                                         JsonSetting::upTo(kNumber, kMaxImuParameter), kMaxImuParameter);
    }
    if (const auto it = imu.find("highGduration"); it != imu.end()) {
        mImuHighGduration = JsonSetting::unsignedNumber(*it, "imu/highGduration",
                                                        JsonSetting::upTo(kNumber, kMaxImuParameter), kMaxImuParameter);
    }
}

} // namespace tavo::Board
