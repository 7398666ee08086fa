#pragma once
// The operation kinds the windows put into the link's Tag before a block
// transfer, and which button stops which running kind.
namespace kind {

constexpr int kSnapshot = 0;
constexpr int kFirmwareRead = 1;
constexpr int kTemplateRead = 2;  // milk
constexpr int kIndicatorRead = 3; // milk
constexpr int kLogRead = 4;       // milk
constexpr int kNotepadRead = 3;   // beverage
constexpr int kPadRead = 4;       // beverage
constexpr int kTemplateWrite = 12;
constexpr int kIndicatorWrite = 13;

// Reads of a tab are 1..9, writes 11 and above.
constexpr bool IsTabRead(int tag)
{
    return tag > kSnapshot && tag < 10;
}
constexpr bool IsTabWrite(int tag)
{
    return tag > 10;
}
constexpr bool IsSnapshot(int tag)
{
    return tag == kSnapshot;
}

} // namespace kind
