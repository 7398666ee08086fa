/*
 * Turns a model and a version code into what a command may do. Each model has its own table
 * function, which starts from the closed defaults and opens what the code allows; CapabilitiesOf
 * picks the table, then adds the rule on choices that both models share.
 */
#include "Capabilities.h"

namespace {

constexpr std::uint8_t kFirstBeverageCode = 64;

Capabilities MilkCapabilities(std::uint8_t v)
{
    Capabilities c;
    const bool early = v == 1 || v == 2; // firmware code only
    const bool full = v >= 3 && v <= 8;
    c.readMain = early || full ? Gate::Go : Gate::Nothing;
    // Codes 1 and 2 are refused with a message, while 0 and 9 upwards stop silently.
    c.readOther = full ? Gate::Go : early ? Gate::Refuse : Gate::Nothing;
    c.clockClearedOnRead = early;
    c.clockReadOnMain = full;
    if (v == 3)
        c.log = kMilkLogShort;
    else if (full)
        c.log = kMilkLogLong;
    // Wider than reading: 9..63 may write though no read is open to them.
    c.write = v >= 3 && v < kFirstBeverageCode ? Gate::Go : Gate::Refuse;
    if (v == 1)
        c.snapshot = kSnapshotLowBank;
    else if (v == 2 || v == 3)
        c.snapshot = kSnapshotMiddle;
    else if (full)
        c.snapshot = kWholeImage;
    c.clockBeforeSnapshot = full;
    c.setClock = v == 0 ? Gate::Nothing : v == 2 || full ? Gate::Go : Gate::Refuse;
    c.clockReadBack = full;
    return c;
}

Capabilities BeverageCapabilities(std::uint8_t v)
{
    Capabilities c;
    const bool known = v == 64 || v == 65; // what the tabs' records are known for
    const bool beverage = v >= kFirstBeverageCode;
    c.readMain = c.readOther = known ? Gate::Go : Gate::Nothing;
    c.clockClearedOnRead = known;
    c.clockReadOnMain = known;
    c.write = Gate::Refuse; // the beverage window writes nothing
    // Snapshot and clock need only a code of 64 or more, so 70 gets both while its tab reads stay
    // closed.
    if (beverage)
        c.snapshot = kWholeImage;
    c.clockBeforeSnapshot = beverage;
    c.setClock = beverage ? Gate::Go : Gate::Refuse;
    c.clockReadBack = beverage;
    return c;
}

} // namespace

std::optional<Model> ModelFromName(const QString &name)
{
    if (name == QLatin1String("milk"))
        return Model::Milk;
    if (name == QLatin1String("beverage"))
        return Model::Beverage;
    return std::nullopt;
}

QString ModelName(Model model)
{
    return model == Model::Milk ? QStringLiteral("milk") : QStringLiteral("beverage");
}

Model ModelOfVersion(std::uint8_t version)
{
    return version >= kFirstBeverageCode ? Model::Beverage : Model::Milk;
}

// The model is taken as given, not checked against the code: milk with 255 gets no reads but still
// every choice.
Capabilities CapabilitiesOf(Model model, std::uint8_t version)
{
    Capabilities c = model == Model::Milk ? MilkCapabilities(version) : BeverageCapabilities(version);
    // The settings files are stored with 255 so that nothing is refused.
    c.allChoices = version >= 4;
    return c;
}
