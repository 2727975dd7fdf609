// The manager's hardware operations other than GPIO and LCD: each is one
// device request with the manager's own checks and conversions, or an answer
// from what was cached when the device was opened.

#include "board/Manager.h"

#include "board/Helpers.h"

namespace tavo::Board {

namespace {

// audioJackConnectedGet accepts only jack indexes 0 and 1; 0 picks the first state the driver
// reports and 1 the second.
constexpr int kAudioJacks = 2;

} // namespace

// Keyed by board name, then by a version number, each release holding parameter names mapped to
// whether they are available; getAvailableParameters folds these releases in ascending version
// order.
const Manager::ParameterHistory Manager::mHistory = {
    {"Velmor7", {{1001001, {{"param", true}}}}},
};

// Audio.

ErrorCode Manager::audioChannelSelectedGet(int& channel)
{
    return translate(driver.getAudioChannel(channel));
}

ErrorCode Manager::audioChannelSelectedSet(int channel)
{
    return translate(driver.setAudioChannel(channel));
}

ErrorCode Manager::audioChannelSelectionAutoSet()
{
    return translate(driver.setAudioJackSelectionAuto());
}

ErrorCode Manager::audioJackConnectedGet(int jack, bool& connected)
{
    // The index is checked before any request, so an out-of-range jack never reaches the driver
    // and nothing is written to connected.
    if (jack < 0 || jack >= kAudioJacks) {
        return ErrorCode::InvalidArgument;
    }
    int first = 0;
    int second = 0;
    // One request reports both jacks at once; only the requested jack's state is passed on to
    // flagResult.
    const LPCDriver::ErrorCode result = driver.getAudioJackState(first, second);
    return flagResult(result, jack == 0 ? first : second, connected);
}

ErrorCode Manager::audioMutedGet(bool& muted)
{
    int state = 0;
    return flagResult(driver.getAudioMute(state), state, muted);
}

ErrorCode Manager::audioMutedSet(bool muted)
{
    // The driver takes an int flag: muted sends 1, unmuted sends 0.
    return translate(driver.setAudioMute(muted ? 1 : 0));
}

// The driver's display.

ErrorCode Manager::displayBrightnessGet(uint8_t& level)
{
    return translate(driver.getDisplayBacklightLevel(level));
}

ErrorCode Manager::displayBrightnessSet(uint8_t level)
{
    return translate(driver.setDisplayBacklightLevel(level));
}

ErrorCode Manager::displayBrightnessModeGet(bool& automatic)
{
    int mode = 0;
    return flagResult(driver.getDisplayBrightnessMode(mode), mode, automatic);
}

ErrorCode Manager::displayBrightnessModeSet(bool automatic)
{
    return translate(driver.setDisplayBrightnessMode(automatic ? 1 : 0));
}

ErrorCode Manager::displayBrightnessSensorGet(uint8_t& level)
{
    return translate(driver.getLightSensorLevel(level));
}

// Peripheral power.

LPCPeripheral Manager::toDevice(Peripheral peripheral)
{
    // The manager's Peripheral values and the device's numbering are related only through
    // Helpers::translatePeripheral; this cast just retypes its result.
    return static_cast<LPCPeripheral>(Helpers::translatePeripheral(peripheral));
}

ErrorCode Manager::peripheralPoweredGet(Peripheral peripheral, bool& on)
{
    const LPCPeripheral number = toDevice(peripheral);
    int state = 0;
    return flagResult(driver.getPeripheralPowerState(number, state), state, on);
}

ErrorCode Manager::peripheralPoweredSet(Peripheral peripheral, bool on)
{
    return translate(driver.setPeripheralPowerState(toDevice(peripheral), on ? 1 : 0));
}

ErrorCode Manager::peripheralReset(Peripheral peripheral)
{
    return translate(driver.resetPeripheral(toDevice(peripheral)));
}

// LEDs and buzzer.

ErrorCode Manager::ledOff()
{
    return translate(driver.clearLEDState());
}

ErrorCode Manager::ledColorSet(Color color)
{
    return translate(driver.setLEDState(color.pack()));
}

ErrorCode Manager::ledPlay(const std::vector<LED::AnimationStep>& steps, int repeat)
{
    std::vector<LPCLEDStep> deviceSteps;
    // Steps keep their order, and an empty list sends an empty pattern with the given repeat
    // count.
    deviceSteps.reserve(steps.size());
    for (const LED::AnimationStep& step : steps) {
        // Each colour is packed into the device's single value, and the duration is converted to
        // the device's 32-bit unsigned field.
        deviceSteps.push_back(LPCLEDStep{step.color.pack(), static_cast<uint32_t>(step.duration)});
    }
    return translate(driver.setLEDPattern(deviceSteps, repeat));
}

ErrorCode Manager::buzzerPlay(uint16_t onMs, uint16_t offMs, uint8_t repeat)
{
    log(Log::Info, "Playing buzzer: on=%d off=%d repeat=%d", onMs, offMs, repeat);
    return translate(driver.setBuzzerPattern(onMs, offMs, repeat));
}

// Serial ports. The device numbers duplex the other way round.

bool Manager::fromDevice(LPCSerialProtocol value, Serial::Protocol& protocol)
{
    // For any other value the output is left as it was and false is returned, so the caller's
    // default stands.
    if (value != LPC_SERIAL_RS232 && value != LPC_SERIAL_RS485) {
        return false;
    }
    protocol = value == LPC_SERIAL_RS485 ? Serial::Protocol::rs485 : Serial::Protocol::rs232;
    return true;
}

bool Manager::fromDevice(LPCSerialDuplex value, Serial::Duplex& duplex)
{
    if (value != LPC_SERIAL_HALF_DUPLEX && value != LPC_SERIAL_FULL_DUPLEX) {
        return false;
    }
    duplex = value == LPC_SERIAL_HALF_DUPLEX ? Serial::Duplex::half : Serial::Duplex::full;
    return true;
}

unsigned long Manager::serialPortCountGet() const
{
    return serialPortCount;
}

ErrorCode Manager::serialProtocolGet(unsigned long port, Serial::Protocol& protocol)
{
    LPCSerialProtocol deviceProtocol = LPC_SERIAL_RS232;
    // The port is narrowed to int for the driver.
    const LPCDriver::ErrorCode result = driver.getSerialProtocol(static_cast<int>(port), deviceProtocol);
    // The output is converted only on success; on a driver error the caller's value is untouched
    // and only the translated error tells the failure.
    if (result == LPCDriver::NoError) {
        fromDevice(deviceProtocol, protocol);
    }
    return translate(result);
}

ErrorCode Manager::serialProtocolSet(unsigned long port, Serial::Protocol protocol)
{
    // Any protocol other than rs485 is sent as RS232.
    const LPCSerialProtocol deviceProtocol =
        protocol == Serial::Protocol::rs485 ? LPC_SERIAL_RS485 : LPC_SERIAL_RS232;
    return translate(driver.setSerialProtocol(static_cast<int>(port), deviceProtocol));
}

ErrorCode Manager::serialDuplexGet(unsigned long port, Serial::Duplex& duplex)
{
    LPCSerialDuplex deviceDuplex = LPC_SERIAL_HALF_DUPLEX;
    const LPCDriver::ErrorCode result = driver.getSerialDuplex(static_cast<int>(port), deviceDuplex);
    if (result == LPCDriver::NoError) {
        fromDevice(deviceDuplex, duplex);
    }
    return translate(result);
}

ErrorCode Manager::serialDuplexSet(unsigned long port, Serial::Duplex duplex)
{
    // Any duplex other than half is sent as full.
    const LPCSerialDuplex deviceDuplex =
        duplex == Serial::Duplex::half ? LPC_SERIAL_HALF_DUPLEX : LPC_SERIAL_FULL_DUPLEX;
    return translate(driver.setSerialDuplex(static_cast<int>(port), deviceDuplex));
}

// Case, motion sensor, system.

ErrorCode Manager::caseHeaterEnabledGet(bool& on)
{
    int state = 0;
    return flagResult(driver.getDeviceHeaterState(state), state, on);
}

ErrorCode Manager::caseTemperatureGet(double& celsius)
{
    return translate(driver.getCaseTemperature(celsius));
}

ErrorCode Manager::getImuRawData(IMUData& data)
{
    return translate(driver.getImuRawData(data));
}

ErrorCode Manager::getImuTotalAcceleration(double& acceleration)
{
    return translate(driver.getImuTotalAcceleration(acceleration));
}

ErrorCode Manager::systemUptimeGet(std::chrono::seconds& uptime)
{
    unsigned int seconds = 0;
    const LPCDriver::ErrorCode result = driver.getSystemUptime(seconds);
    // uptime is assigned only when the read succeeded, in whole seconds as the device reports
    // them.
    if (result == LPCDriver::NoError) {
        uptime = std::chrono::seconds(seconds);
    }
    return translate(result);
}

ErrorCode Manager::systemVoltageGet(double& volts)
{
    return translate(driver.getSystemVoltage(volts));
}

ErrorCode Manager::systemReset()
{
    return translate(driver.resetSystem());
}

ErrorCode Manager::openPrinterCover()
{
    return translate(driver.openPrinterCover());
}

ErrorCode Manager::heartbeatSend()
{
    return translate(driver.heartbeat());
}

ErrorCode Manager::hardwareStatusGet(Hardware::Status& status)
{
    // raw starts zeroed, and status is replaced only when the driver answered without error.
    LPCHWStatus raw{};
    const LPCDriver::ErrorCode result = driver.getHardwareStatus(raw);
    if (result == LPCDriver::NoError) {
        status = Hardware::Status(raw);
    }
    return translate(result);
}

// Identity.

ErrorCode Manager::firmwareVersionGet(std::string& version)
{
    // Answered from the identity cached when the board was read, not from a new request: the
    // stored read result is returned again on every call until the identity is replaced.
    if (identity.firmwareVersionResult != LPCDriver::NoError) {
        return translate(identity.firmwareVersionResult);
    }
    version = identity.firmwareVersion;
    return ErrorCode::Ok;
}

ErrorCode Manager::hardwareIDGet(std::string& id)
{
    if (identity.hardwareIdResult != LPCDriver::NoError) {
        return translate(identity.hardwareIdResult);
    }
    id = identity.hardwareId;
    return ErrorCode::Ok;
}

ErrorCode Manager::hardwareVersionGet(std::string& version)
{
    if (identity.hardwareVersionResult != LPCDriver::NoError) {
        return translate(identity.hardwareVersionResult);
    }
    // Rebuilt from the two halves split at "-R" when the identity was read; for example name
    // "Board" and revision "3.1" give "Board-R3.1".
    version = identity.boardName + "-R" + identity.boardRevision;
    return ErrorCode::Ok;
}

ErrorCode Manager::poleIDGet(std::string& id)
{
    // Unlike the other identity getters, the pole ID is asked of the device on each call.
    return translate(driver.getPoleID(id));
}

// Firmware parameters and bootloader flag bits.

ErrorCode Manager::parametersGet(const std::string& name, Variant& value)
{
    return translate(driver.getFirmwareParameter(name, value));
}

ErrorCode Manager::parametersSet(const std::string& name, const Variant& value)
{
    return translate(driver.setFirmwareParameter(name, value));
}

ErrorCode Manager::parametersDefaults()
{
    return translate(driver.setFirmwareDefaults());
}

ErrorCode Manager::bootloaderFlagsBitSet(unsigned long bit, bool on)
{
    // Only the low eight bits of bit reach the driver; for example 0x105 becomes bit 5.
    const auto number = static_cast<unsigned char>(bit & 0xFF);
    // on selects the set request and off the clear request; either way a single request is sent.
    return translate(on ? driver.setBootFlagBit(number) : driver.clearBootFlagBit(number));
}

// A later version's entry for a parameter overrides an earlier one's.
std::vector<std::string> Manager::getAvailableParameters(const std::string& boardName, const unsigned long& version)
{
    std::vector<std::string> names;
    const auto board = mHistory.find(boardName);
    // An unknown board name yields an empty list.
    if (board == mHistory.end()) {
        return names;
    }
    std::map<std::string, bool> available;
    // upper_bound stops after the last release whose version is at most the one asked. For
    // example, with releases 100 {a: true} and 200 {a: false}, version 150 keeps a, while version
    // 200 or later drops it.
    for (auto release = board->second.begin(); release != board->second.upper_bound(version); ++release) {
        for (const auto& [name, flag] : release->second) {
            available[name] = flag;
        }
    }
    // The list comes out sorted by name because it is read from a std::map, and it includes only
    // names whose final flag is true.
    for (const auto& [name, flag] : available) {
        if (flag) {
            names.push_back(name);
        }
    }
    return names;
}

} // namespace tavo::Board
