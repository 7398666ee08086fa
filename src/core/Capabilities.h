#pragma once
// What an analyzer of a model and version code lets each command do, and
// which template placeholders and indicator choices it knows. The only place
// where version codes are compared.
#include "MemoryMap.h"

#include <QString>
#include <cstdint>
#include <optional>

enum class Model { Milk, Beverage };

// "milk" / "beverage"; nothing for any other text.
std::optional<Model> ModelFromName(const QString &name);
QString ModelName(Model model);
// The model a bare version code belongs to: milk analyzers answer 1..63,
// beverage analyzers 64 and above (0 is a failed query; it counts as milk).
Model ModelOfVersion(std::uint8_t version);

// What a command does with a version code.
enum class Gate : std::uint8_t {
    Nothing, // stops without a message of its own
    Refuse,  // stops with "Версия прибора не поддерживает это действие"
    Go,
};

struct Capabilities {
    // Reading the main tab (firmware code) and the other tabs.
    Gate readMain = Gate::Nothing;
    Gate readOther = Gate::Nothing;
    bool clockClearedOnRead = false; // the shown clock is emptied first
    bool clockReadOnMain = false;    // the clock is read before the firmware code
    std::optional<MemRange> log;     // the milk log read
    // Writing the active tab.
    Gate write = Gate::Nothing;
    // The full snapshot; nothing: the command stops without a message.
    std::optional<MemRange> snapshot;
    bool clockBeforeSnapshot = false;
    // Setting the clock; afterwards the clock is read back, or (when it
    // cannot be) "Время и дата установлены" is shown.
    Gate setClock = Gate::Nothing;
    bool clockReadBack = false;
    // Whether every template placeholder and indicator choice is known;
    // otherwise only those up to the plain ones below.
    bool allChoices = false;

    // Whether the analyzer's clock can be read at all.
    bool clockReadable() const { return clockReadOnMain || clockBeforeSnapshot; }
    // By index into PrintChoices() / IndicatorChoices().
    bool placeholderKnown(int index) const { return allChoices || index <= kLastPlainPlaceholder; }
    bool indicatorChoiceKnown(int index) const { return allChoices || index <= kLastPlainIndicatorChoice; }

    static constexpr int kLastPlainPlaceholder = 7;     // "<Температура>"
    static constexpr int kLastPlainIndicatorChoice = 5; // "Доб.вода"
};

Capabilities CapabilitiesOf(Model model, std::uint8_t version);
// The code setting files are stored under: every placeholder and indicator
// choice is accepted, whatever analyzer the file is for.
constexpr std::uint8_t kSettingFileVersion = 255;
// For a bare code, by the model it belongs to (the command-line tool).
inline Capabilities CapabilitiesOf(std::uint8_t version)
{
    return CapabilitiesOf(ModelOfVersion(version), version);
}
