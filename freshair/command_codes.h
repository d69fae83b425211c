#pragma once

// The driver's DeviceIoControl codes, the steps its commands' exchanges
// run in, and the outcomes the outcome query returns. The step of a raw
// write is its code; a set point and a pulse have steps of their own.

// Codes a host sends.
constexpr int kWriteRegisterCode = 206;   // one register: address, value
constexpr int kWriteRegistersCode = 210;  // several: address, values...
constexpr int kSetValueCode = 310;        // a set point by its signal id
constexpr int kCoilPulseCode = 320;       // a command coil's pulse by its signal id
constexpr int kReportCode = 801;          // the status report's text
constexpr int kReportAddressCode = 803;   // the report's address
constexpr int kOutcomeQueryCode = 0;      // any other code too: the latest command's outcome

// Steps of the commands' exchanges.
constexpr int kTemperatureSetStep = 106;  // the temperature set point's write
constexpr int kHumiditySetStep = 110;     // the humidity set point's write
constexpr int kPressCoil1Step = 100, kReleaseCoil1Step = 201;
constexpr int kPressCoil2Step = 102, kReleaseCoil2Step = 301;

// Outcomes of a command.
constexpr int kOutcomeNone = -1;            // none yet
constexpr int kOutcomeAcknowledged = 1;     // the unit acknowledged it
constexpr int kOutcomeSetPointEchoed = -2;  // a set point's write echoed wrongly
constexpr int kOutcomeWriteEchoed = 3;      // a raw write echoed wrongly
