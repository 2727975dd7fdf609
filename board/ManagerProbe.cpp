// What the manager learns about the board once, while it is being made: its
// identity, its GPIO pins and serial ports, and the power of its peripherals.
// These run on the constructor's thread before any other thread may call an
// operation; only the configuration, which the ignition handler reads on the
// reader thread, and the identity, which a restart pass replaces later,
// are written under their locks.

#include "board/Manager.h"

#include <algorithm>
#include <bitset>
#include <cctype>

#include "app/version/Version.h"
#include "board/Firmware.h"
#include "board/Hardware.h"
#include "board/Helpers.h"
#include "board/Peripheral.h"
#include "board/Serial.h"
#include "foundation/String.h"
#include "lpc/LpcTypes.h"

namespace tavo::Board {

namespace {

constexpr int kPeripheralCount = 15;
// Pull-down, so an unconnected input reads 0.
constexpr int kProbeResistor = static_cast<int>(GPIO::Resistor::pullDown);

} // namespace

bool Manager::lostOnLine(LPCDriver::ErrorCode result)
{
    return result == LPCDriver::Timeout || result == LPCDriver::SendFailed;
}

LPCDriver::ErrorCode Manager::startRead(const std::function<LPCDriver::ErrorCode()>& request,
                                        const std::string& what)
{
    return retriedRead(request, startRetriesLeft, what);
}

LPCDriver::ErrorCode Manager::retriedRead(const std::function<LPCDriver::ErrorCode()>& request, int& budget,
                                          const std::string& what)
{
    LPCDriver::ErrorCode result = request();
    for (int retry = 0; retry < kStartReadRetries && lostOnLine(result) && budget > 0; ++retry) {
        --budget;
        result = request();
    }
    if (lostOnLine(result) && !what.empty()) {
        log(Log::Warning, "Could not read %s: %s", what.c_str(),
            Helpers::errorCodeToString(translate(result)).c_str());
    }
    return result;
}

void Manager::takeFirmwareVersion(Identity& into, const std::string& text)
{
    into.firmwareVersion = Firmware::versionToStr(Firmware::strToVersion(text));
    into.firmwareVersionHasDigit =
        std::any_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool Manager::takeHardwareVersion(Identity& into, const std::string& text)
{
    const size_t marker = text.find("-R");
    if (marker == std::string::npos) {
        log(Log::Error, "Could not parse board name and revision: '%s'", text.c_str());
        into.boardName = text;
        into.boardRevision.clear();
        return false;
    }
    into.boardName = text.substr(0, marker);
    into.boardRevision = text.substr(marker + 2);
    return true;
}

void Manager::cacheLpcInfo()
{
    Identity read;
    std::string firmware;
    read.firmwareVersionResult = startRead([&] { return driver.getFirmwareVersion(firmware); });
    takeFirmwareVersion(read, firmware);

    // A failed read leaves the record at its "Undefined" defaults.
    LPCHWStatus raw{};
    const LPCDriver::ErrorCode statusResult = startRead([&] { return driver.getHardwareStatus(raw); });
    const Hardware::Status status = statusResult == LPCDriver::NoError ? Hardware::Status(raw) : Hardware::Status();
    if (statusResult != LPCDriver::NoError) {
        log(Log::Error, "Could not get hardware status");
    }
    read.lastBootCause = status.toJson()["lastBootReason"].get<std::string>();

    if (read.firmwareVersionResult != LPCDriver::NoError) {
        log(Log::Error, "Could not get firmware version");
    }

    std::string hardwareVersion;
    read.hardwareVersionResult = startRead([&] { return driver.getHardwareVersion(hardwareVersion); });
    if (takeHardwareVersion(read, hardwareVersion)) {
        read.corvidDetected = read.boardRevision.find('.') != std::string::npos &&
                              read.boardRevision.find('/') != std::string::npos;
    }
    if (read.hardwareVersionResult != LPCDriver::NoError) {
        log(Log::Error, "Could not get hardware version");
    }

    int bootStatus = 0;
    const LPCDriver::ErrorCode bootResult = startRead([&] { return driver.getBootStatus(bootStatus); });
    log(Log::Info, "Bootloader Status: 0x%08X", static_cast<unsigned>(bootStatus));
    if (bootResult != LPCDriver::NoError) {
        log(Log::Error, "Could not get bootloader status");
    }
    const std::bitset<16> bits(static_cast<unsigned long>(bootStatus) & 0xFFFF);
    if (read.corvidDetected) {
        bootloaderStatus = std::make_shared<BootloaderStatus::CorvidNX>(bits);
    } else {
        bootloaderStatus = std::make_shared<BootloaderStatus::LPC176xFlashBoot>(bits);
    }

    read.hardwareIdResult = startRead([&] { return driver.getHardwareID(read.hardwareId); });
    if (read.hardwareIdResult != LPCDriver::NoError) {
        log(Log::Error, "Could not get hardware id");
    }
    {
        std::lock_guard<std::mutex> lock(identityMutex);
        identity = read;
    }

    log(Log::Info, "Lumacore version: %s", getProjectVersion());
    log(Log::Info, "Firmware version:     %s", read.firmwareVersion.c_str());
    log(Log::Info, "Board name:           %s", read.boardName.c_str());
    log(Log::Info, "Board revision:       %s", read.boardRevision.c_str());
    log(Log::Info, "Hardware Id:          %s", read.hardwareId.c_str());
    log(Log::Info, "Result of Last Boot:  %d", static_cast<int>(bootloaderStatus->toBitset().to_ulong()));
    log(Log::Info, "Last Boot Cause:      %s", read.lastBootCause.c_str());
    log(Log::Info, "Detected Corvid:      %s", read.corvidDetected ? "true" : "false");
}

// Every pin found is left a digital input, pulled down where it can be. A
// pin whose requests the line lost on every try ends the count as unread.
void Manager::gpioInitialize()
{
    log(Log::Debug, "Counting gpio pins");
    for (int pin = 0; pin < static_cast<int>(kMaxProbed); ++pin) {
        const std::string what = pin == 0 ? "the GPIO pins" : String::format("the GPIO pins after pin %d", pin - 1);
        log(Log::Debug, "Attempting to set mode of %d", pin);
        const int inputMode = GPIO::typeToInt(GPIO::Mode::input, GPIO::Encoding::digital);
        const LPCDriver::ErrorCode mode = startRead([&] { return driver.setIOMode(pin, inputMode); }, what);
        if (translate(mode) != ErrorCode::Ok) {
            unread.gpioPins = lostOnLine(mode);
            break;
        }
        log(Log::Debug, "Attempting to set resistor of %d", pin);
        const LPCDriver::ErrorCode resistor =
            startRead([&] { return driver.setPullResistor(pin, kProbeResistor); }, what);
        log(Log::Debug, "Attempting to get value of %d", pin);
        int value = 0;
        LPCDriver::ErrorCode input = resistor;
        if (!lostOnLine(resistor)) {
            input = startRead([&] { return driver.getDigitalInputState(pin, value); }, what);
        }
        if (translate(input) != ErrorCode::Ok) {
            unread.gpioPins = lostOnLine(input);
            break;
        }
        log(Log::Debug, "Attempting to store state of %d", pin);
        const auto reading = static_cast<uint16_t>(value);
        if (translate(resistor) == ErrorCode::Ok) {
            gpios.emplace_back(GPIO::Mode::input, GPIO::Encoding::digital, GPIO::Resistor::pullDown, reading);
        } else {
            gpios.emplace_back(GPIO::Mode::input, GPIO::Encoding::digital, reading);
        }
        {
            std::lock_guard<std::mutex> lock(configMutex);
            config.pinSet(static_cast<unsigned long>(pin), gpios.back().toJson());
        }
        log(Log::Debug, "Added pin %d", pin);
    }
    log(Log::Debug, "Found %d gpio pins", static_cast<int>(gpios.size()));
}

// A value outside the two known ones is recorded as rs232 or full, so the
// configuration always holds a valid entry for a port that answered. A port
// whose reads the line lost on every try ends the count as unread.
void Manager::serialInitialize()
{
    log(Log::Debug, "Counting serial ports");
    uint64_t found = 0;
    for (int port = 0; port < static_cast<int>(kMaxProbed); ++port) {
        const std::string what =
            port == 0 ? "the serial ports" : String::format("the serial ports after port %d", port - 1);
        log(Log::Debug, "Attempting to get protocol of %d", port);
        LPCSerialProtocol deviceProtocol = LPC_SERIAL_RS232;
        LPCSerialDuplex deviceDuplex = LPC_SERIAL_HALF_DUPLEX;
        LPCDriver::ErrorCode result = startRead([&] { return driver.getSerialProtocol(port, deviceProtocol); }, what);
        if (result == LPCDriver::NoError) {
            result = startRead([&] { return driver.getSerialDuplex(port, deviceDuplex); }, what);
        }
        if (translate(result) != ErrorCode::Ok) {
            unread.serialPorts = lostOnLine(result);
            break;
        }

        Serial::Protocol protocol = Serial::Protocol::rs232;
        if (!fromDevice(deviceProtocol, protocol)) {
            log(Log::Warning, "Serial port %d reports unknown protocol %d; recording rs232", port,
                static_cast<int>(deviceProtocol));
        }
        Serial::Duplex duplex = Serial::Duplex::full;
        if (!fromDevice(deviceDuplex, duplex)) {
            log(Log::Warning, "Serial port %d reports unknown duplex %d; recording full", port,
                static_cast<int>(deviceDuplex));
        }

        {
            std::lock_guard<std::mutex> lock(configMutex);
            config.serialProtocolSet(static_cast<unsigned long>(port), protocol);
            config.serialDuplexSet(static_cast<unsigned long>(port), duplex);
        }
        log(Log::Debug, "Added serial port %d", port);
        ++found;
    }
    serialPortCount = found;
    log(Log::Debug, "Found %d serial ports", static_cast<int>(serialPortCount));
}

// Registers the state just read, so that the configuration reports the
// board as it is until a configuration is applied. A rail the line lost on
// every try is remembered as unread: no "power" step touches it.
void Manager::powerInitialize()
{
    for (int index = 0; index < kPeripheralCount; ++index) {
        const auto peripheral = static_cast<Peripheral>(index);
        int state = 0;
        const auto devicePeripheral = toDevice(peripheral);
        const std::string what = "the power of " + peripheralToString.at(peripheral);
        const LPCDriver::ErrorCode result =
            startRead([&] { return driver.getPeripheralPowerState(devicePeripheral, state); }, what);
        if (translate(result) == ErrorCode::Ok) {
            std::lock_guard<std::mutex> lock(configMutex);
            config.peripheralSet(peripheral, state != 0);
        } else if (lostOnLine(result)) {
            unread.rails.insert(peripheral);
        }
    }
}

} // namespace tavo::Board
