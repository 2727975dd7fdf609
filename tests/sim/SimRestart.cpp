// The simulated board's restarts: what a reset of the microcontroller
// leaves of its state, and its uptime counter.

#include "sim/SimWire.h"

namespace {

constexpr size_t kResetFlag = 4;

} // namespace

SimUptime& SimUptime::operator=(uint32_t seconds)
{
    mBase = seconds;
    mSince = std::chrono::steady_clock::now();
    return *this;
}

uint32_t SimUptime::read() const
{
    if (!counts)
        return mBase;
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - mSince);
    return mBase + static_cast<uint32_t>(since.count());
}

// The settings live in RAM: only what the board is (its identity, its
// pins and ports, its inputs, its stores) survives.
void sim::reboot(SimDeviceState& s)
{
    const SimDeviceState defaults;
    ++s.resets;
    s.uptimeSeconds = s.bootSeconds;
    s.hardwareStatus[kResetFlag] = 1;
    s.peripheralPower = defaults.peripheralPower;
    s.backlightLevel = defaults.backlightLevel;
    s.brightnessMode = defaults.brightnessMode;
    s.buzzerOnMs = defaults.buzzerOnMs;
    s.buzzerOffMs = defaults.buzzerOffMs;
    s.buzzerRepeat = defaults.buzzerRepeat;
    s.heater = defaults.heater;
    s.audioChannel = defaults.audioChannel;
    s.audioChannelAuto = defaults.audioChannelAuto;
    s.amplifier = defaults.amplifier;
    s.mute = defaults.mute;
    s.ledPattern.clear();
    s.ledRepeat = defaults.ledRepeat;
    s.ledColour = defaults.ledColour;
    for (SimPin& pin : s.pins) {
        pin.mode = SimPin{}.mode;
        pin.output = SimPin{}.output;
        pin.pull = SimPin{}.pull;
    }
    s.screenStatus = defaults.screenStatus;
    s.font = defaults.font;
    s.fontSpacing = defaults.fontSpacing;
    s.textAlign = defaults.textAlign;
    s.objects.clear();
    s.backlightColour = defaults.backlightColour;
    for (SimSerialPort& port : s.serialPorts)
        port = SimSerialPort{};
    s.parameters = SimDeviceState::defaultParameters();
    s.bitmapUpload.clear();
    installFirmware(s);
}
