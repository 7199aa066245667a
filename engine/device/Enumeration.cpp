/*
 * Builds the record's list of CD/DVD drives and selects one of them. InitializeASPI resets the
 * record and first scans drive letters C to Z through pass-through, unless that is turned off. If
 * pass-through finds nothing, it loads an ASPI library and probes adapter, target and LUN with
 * INQUIRY. Each entry holds an address, a drive letter and a display name of the form "h:t:l,L:
 * vendor product revision ". SelectDevice copies an entry's address into the record, closes any
 * open handle, reads the vendor and product through INQUIRY and queries the capabilities. The list
 * must therefore be built before any selection.
 */
#include "engine/device/Enumeration.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/device/Capabilities.h"
#include "engine/device/MmcTerms.h"
#include "engine/device/Transport.h"
#include "platform/DynamicLibrary.h"

namespace kav {

namespace {

// This is compared with the whole of INQUIRY byte 0, so the qualifier bits must be zero as well as
// the peripheral type being 5.
constexpr Byte kPeripheralCdDvd = 5;
constexpr std::uint32_t kInquiryLength = 64;

std::string ErrorCodeLine(std::uint32_t code) { return "System Error Code: " + std::to_string(code) + "\r\n"; }

void StoreName(TDeviceEntry& entry, const std::string& name)
{
    // Long names are cut to fit Name, which always keeps its terminating zero.
    const std::size_t n = std::min(name.size(), sizeof entry.Name - 1);
    std::memcpy(entry.Name, name.data(), n);
    entry.Name[n] = 0;
}

// INQUIRY (SPC), 64 bytes into tmpBuffer.
TSRB_ExecSCSICmd InquiryRequest(TSCSIDevice& device)
{
    TSRB_ExecSCSICmd request =
        MakeRequest({mmc::INQUIRY, 0, 0, 0, Byte(kInquiryLength), 0}, TDataDir::In, device.tmpBuffer.data(), kInquiryLength);
    // Both scans use this request. SRB_Cmd only matters on the ASPI path, where the request itself
    // is sent.
    request.SRB_SenseLen = 24;
    request.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
    return request;
}

bool IsCdDvd(const TSRB_ExecSCSICmd& request, const TSCSIDevice& device)
{
    // A drive is taken as CD/DVD only when the command completed and the INQUIRY reply names that
    // type.
    return request.SRB_Status == aspi::SS_COMP && device.tmpBuffer[0] == kPeripheralCdDvd;
}

// Opens the drive of a letter the way the scan does: read-write, else read-only, and read-only
// once more, since a drive busy with another opener may accept the second try. Logs each
// failed attempt.
std::uint32_t OpenForScan(TSCSIDevice& device, char letter)
{
    TScsiSystemCalls& sys = *device.System;
    std::uint32_t error = 0;
    std::uint32_t handle = OpenDrive(sys, letter, true, error);
    if (handle != kNoDriveHandle) return handle;
    WriteDebugLog(device, ErrorCodeLine(error));
    handle = OpenDrive(sys, letter, false, error);
    if (handle != kNoDriveHandle) return handle;
    WriteDebugLog(device, ErrorCodeLine(error));
    handle = OpenDrive(sys, letter, false, error);
    if (handle == kNoDriveHandle) WriteDebugLog(device, ErrorCodeLine(error));
    return handle;
}

bool PassThroughScan(TSCSIDevice& device)
{
    TScsiSystemCalls& sys = *device.System;
    int found = 0;
    // Entries with an address fill Devices from slot 0 upward. Those without one are placed from
    // the last slot downward, then copied after the others once the scan ends.
    std::vector<int> topEntries;  // entries of drives without a SCSI address, in letter order
    for (char x = 'C'; x <= 'Z'; ++x) {
        const std::uint32_t type = DriveTypeOf(sys, x);
        if (type != DRIVE_CDROM) {
            WriteDebugLog(device, std::string(1, x) + ": ( " + std::to_string(type));
            WriteDebugLog(device, ")\r\n");
            continue;
        }
        const std::uint32_t handle = OpenForScan(device, x);
        if (handle == kNoDriveHandle) {
            WriteDebugLog(device, ")\r\n");
            continue;
        }
        // The address is cleared and its Length set before the query. On failure it is cleared
        // again so that the display name reads 0:0:0.
        device.SCSI_ADDRESS = {};
        device.SCSI_ADDRESS.Length = sizeof(TSCSI_ADDRESS);
        TDeviceEntry* entry;
        if (GetScsiAddress(sys, handle, device.SCSI_ADDRESS)) {
            entry = &device.Devices[device.NoOfDevices++];
            entry->HaID = device.SCSI_ADDRESS.PortNumber;
            entry->Target = device.SCSI_ADDRESS.TargetId;
            entry->Lun = device.SCSI_ADDRESS.Lun;
        } else {
            device.SCSI_ADDRESS = {};
            const int index = kMaxDevices - 1 - int(topEntries.size());
            topEntries.push_back(index);
            entry = &device.Devices[std::size_t(index)];
            entry->HaID = entry->Target = entry->Lun = 0;
        }
        entry->DriveLetter = x;
        entry->DeviceType = kPeripheralCdDvd;
        ++found;

        // The record's letter and handle are pointed at this drive so that PassThrough sends the
        // INQUIRY to it. Afterwards the handle is closed and cleared, so the scan leaves no drive
        // open.
        device.DriveLetter = x;
        device.Handle = handle;
        TSRB_ExecSCSICmd inquiry = InquiryRequest(device);
        PassThrough(device, inquiry);

        WriteDebugLog(device, std::string(1, x) + ": " + std::to_string(type) + " - ( ");
        const std::string name =
            DisplayName(device.SCSI_ADDRESS.PortNumber, device.SCSI_ADDRESS.TargetId, device.SCSI_ADDRESS.Lun, x,
                        IsCdDvd(inquiry, device) ? device.tmpBuffer.data() : nullptr);
        StoreName(*entry, name);
        WriteDebugLog(device, entry->Name);

        if (device.Handle != kNoDriveHandle) CloseDrive(sys, device.Handle);
        device.Handle = kNoDriveHandle;
        WriteDebugLog(device, ")\r\n");
    }
    // Returns false only when no CD-ROM drive could be opened. The caller then falls back to the
    // ASPI scan.
    if (found == 0) return false;

    // Drives without an address follow the others, each numbered as one more host adapter.
    if (!topEntries.empty()) {
        // The new adapter numbers start one above the highest real adapter, or at 1 when there is
        // none. For example, drives on adapters 0 and 2 make the unaddressed drives 3 and 4.
        int h = 1;
        if (device.NoOfDevices > 0) {
            h = 0;
            for (int i = 0; i < device.NoOfDevices; ++i) h = std::max<int>(h, device.Devices[std::size_t(i)].HaID);
            h += 1;
        }
        // The entries are copied out first because appending at NoOfDevices can land on the top
        // slots they still occupy.
        std::vector<TDeviceEntry> moved;
        for (const int index : topEntries) moved.push_back(device.Devices[std::size_t(index)]);
        for (TDeviceEntry& e : moved) {
            e.HaID = std::uint8_t(h++);
            // The name was made for address 0:0:0; it now carries the new adapter number.
            const char* rest = std::strchr(e.Name, ',');
            // For example, "0:0:0,E: …" becomes "3:0:0,E: …". A name without a comma keeps only
            // the new address.
            StoreName(e, std::to_string(e.HaID) + ":0:0" + (rest ? rest : ""));
            device.Devices[device.NoOfDevices++] = e;
        }
    }
    return true;
}

bool AspiScan(TSCSIDevice& device, const std::string& libraryPath)
{
    // The library is kept in the record only when both entry points are found. When support info
    // returns 0, the library stays loaded but the scan reports failure.
    device.NoOfDevices = 0;
    const std::string path = libraryPath.empty() ? DefaultAspiLibraryPath() : libraryPath;
    auto library = TDynamicLibrary::Load(path);
    if (!library) return false;
    const auto getSupportInfo =
        reinterpret_cast<aspi::GetASPI32SupportInfoFn>(library->Symbol(aspi::kGetASPI32SupportInfoName));
    const auto send = reinterpret_cast<aspi::SendASPI32CommandFn>(library->Symbol(aspi::kSendASPI32CommandName));
    if (!getSupportInfo || !send) return false;
    device.AspiLibrary = std::move(library);
    device.SendASPI32Command = send;
    if (getSupportInfo() == 0) return false;
    device.ASPIInitialized = true;

    aspi::TSRB_HAInquiry ha{};
    ha.SRB_Cmd = aspi::SC_HA_INQUIRY;
    ha.SRB_HaId = 0;
    device.SendASPI32Command(&ha);
    // An adapter count of 0 is treated as 7 adapters. Each adapter is then probed at targets 0-7
    // and LUNs 0-6.
    const int adapters = ha.HA_Count != 0 ? ha.HA_Count : 7;

    for (int a = 0; a < adapters; ++a) {
        for (int t = 0; t <= 7; ++t) {
            for (int l = 0; l <= 6; ++l) {
                TSRB_ExecSCSICmd inquiry = InquiryRequest(device);
                inquiry.SRB_HaId = Byte(a);
                inquiry.SRB_Target = Byte(t);
                inquiry.SRB_Lun = Byte(l);
                SendAspiRequest(device, &inquiry, &inquiry.SRB_PostProc);
                // Once the list is full, probing still runs through every address but adds
                // nothing.
                if (!IsCdDvd(inquiry, device) || device.NoOfDevices >= kMaxDevices) continue;

                TDeviceEntry& entry = device.Devices[device.NoOfDevices];
                entry.HaID = Byte(a);
                entry.Target = Byte(t);
                entry.Lun = Byte(l);
                entry.DeviceType = kPeripheralCdDvd;
                // The letter is first found by matching pass-through addresses. An ASPI disk-info
                // reply overrides it: for example, a value of 4 gives 'E'.
                char letter = FindDriveLetter(device, entry);
                device.srbdi = {};
                device.srbdi.SRB_Cmd = aspi::SC_GET_DISK_INFO;
                device.srbdi.SRB_HaId = Byte(a);
                device.srbdi.SRB_Target = Byte(t);
                device.srbdi.SRB_Lun = Byte(l);
                if (device.SendASPI32Command(&device.srbdi) == aspi::SS_COMP)
                    letter = char('A' + device.srbdi.SRB_Int13HDriveInfo);
                entry.DriveLetter = letter;
                device.DriveLetter = letter;
                // tmpBuffer still holds this address's INQUIRY reply, because FindDriveLetter and
                // the disk-info request do not write to it.
                StoreName(entry, DisplayName(a, t, l, letter, device.tmpBuffer.data()));
                ++device.NoOfDevices;
            }
        }
    }
    return true;
}

}  // namespace

std::string DefaultAspiLibraryPath()
{
    const std::string folder = ProgramFolder();
    // When no program folder is known, the bare library name is returned.
    return folder.empty() ? std::string(aspi::kDefaultAspiLibrary) : folder + "/" + aspi::kDefaultAspiLibrary;
}

std::string DisplayName(int haId, int target, int lun, char letter, const Byte* inquiry)
{
    std::string vendor, product, revision;
    if (inquiry) {
        auto text = [inquiry](int from, int count) {
            std::string s;
            // Control bytes below 20h become spaces. Vendor is taken from bytes 8-15, product from
            // bytes 16-31 and revision from bytes 32-35 of the INQUIRY data.
            for (int i = from; i < from + count; ++i) s += inquiry[i] < 0x20 ? ' ' : char(inquiry[i]);
            return s;
        };
        vendor = text(8, 8);
        product = text(16, 16);
        revision = text(32, 4);
    }
    char buffer[160];
    // A null inquiry leaves the three fields empty, giving a name such as "0:0:0,E:    ". Longer
    // text is cut at the buffer size.
    std::snprintf(buffer, sizeof buffer, "%d:%d:%d,%c: %s %s %s ", haId, target, lun, letter, vendor.c_str(),
                  product.c_str(), revision.c_str());
    return buffer;
}

bool InitializeASPI(TSCSIDevice& device, bool NoInternalASPI, const std::string& ASPIDLLPath,
                    const std::string& Reserved1)
{
    // The library loaded before stays loaded until the new one is: reloading the same
    // library then keeps its state instead of unloading and reloading it.
    const auto previousLibrary = std::move(device.AspiLibrary);
    device.Reset();
    if (!Reserved1.empty()) OpenDebugLog(device, Reserved1);
    FillCommandNames(device);
    device.NoOfDevices = 0;
    device.DoNotUseSPTI = NoInternalASPI;

    // A successful pass-through scan marks the record initialised and skips ASPI entirely. The
    // return value then comes from whichever scan ran last.
    if (!device.DoNotUseSPTI && PassThroughScan(device)) {
        device.ASPIInitialized = true;
        device.UsingSPTI = true;
        return true;
    }
    return AspiScan(device, ASPIDLLPath);
}

std::uint8_t DeviceCount(const TSCSIDevice& device) { return device.NoOfDevices; }

std::string GetDeviceName(const TSCSIDevice& device, std::uint8_t index)
{
    // An index past the list gives an empty name.
    if (index >= device.NoOfDevices) return {};
    return device.Devices[index].Name;
}

bool SelectDevice(TSCSIDevice& device, std::uint8_t index)
{
    // The address and transfer totals are cleared before the range check. A failed selection
    // therefore leaves the record with no address, and every selection starts its averages fresh.
    device.HaID = device.Target = device.Lun = kNoAddress;
    device.DriveLetter = '?';
    device.bmWTotal = device.bmWSize = device.bmRTotal = device.bmRSize = 0;
    if (index >= device.NoOfDevices) return false;

    const TDeviceEntry& entry = device.Devices[index];
    device.SelectedDevice = index;
    device.HaID = entry.HaID;
    device.Target = entry.Target;
    device.Lun = entry.Lun;
    device.DriveLetter = entry.DriveLetter;
    if (device.Handle != kNoDriveHandle) CloseDrive(*device.System, device.Handle);
    device.Handle = kNoDriveHandle;

    std::array<Byte, 256> reply{};
    // Vendor and ProductID are copied raw and terminated, without the space substitution
    // DisplayName uses. The capabilities query runs whether or not INQUIRY succeeded, and only
    // INQUIRY decides the result.
    const bool ok = Completed(SendCommand(device, {mmc::INQUIRY, 0, 0, 0, Byte(kInquiryLength), 0}, TDataDir::In,
                                          reply.data(), kInquiryLength));
    if (ok) {
        std::memcpy(device.Vendor, &reply[8], 8);
        device.Vendor[8] = 0;
        std::memcpy(device.ProductID, &reply[16], 16);
        device.ProductID[16] = 0;
    }
    QueryCapabilities(device);
    return ok;
}

bool SelectDeviceByLetter(TSCSIDevice& device, char letter)
{
    if (letter == 0) return false;
    bool result = false;
    // The loop does not stop at a match. If several entries share a letter, the last one stays
    // selected and its result is returned.
    for (std::uint8_t i = 0; i < device.NoOfDevices; ++i)
        if (device.Devices[i].DriveLetter == letter) result = SelectDevice(device, i);
    return result;
}

char FindDriveLetter(TSCSIDevice& device, const TDeviceEntry& entry)
{
    TScsiSystemCalls& sys = *device.System;
    for (char x = 'C'; x <= 'Z'; ++x) {
        std::uint32_t error = 0;
        std::uint32_t handle = OpenDrive(sys, x, true, error);
        // Tries read-write and then read-only once each, without logging. Returns '?' when no
        // drive letter reports the entry's address.
        if (handle == kNoDriveHandle) handle = OpenDrive(sys, x, false, error);
        if (handle == kNoDriveHandle) continue;
        TSCSI_ADDRESS address{};
        address.Length = sizeof address;
        const bool match = GetScsiAddress(sys, handle, address) && address.PortNumber == entry.HaID &&
                           address.TargetId == entry.Target && address.Lun == entry.Lun;
        CloseDrive(sys, handle);
        if (match) return x;
    }
    return '?';
}

}  // namespace kav
