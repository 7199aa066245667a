// Guards of a write to disc: the medium is locked in from the first check of the disc to the
// release of the drive, the disc is checked to be the one checked before anything is written
// to it, and a test write is allowed only where the drive really simulates.
//
// Threads: the caller's (the owner before the write, the write thread during it); one command
// at a time, as every device operation.
#pragma once

#include "engine/device/ScsiDevice.h"

namespace kav {

// True when a drive with the test-write bit set in its write parameters records nothing on
// this medium: CD-R/RW and DVD-R/-RW in sequential recording. The others (DVD+R, DVD+RW,
// DVD-RAM, BD, HD DVD, restricted-overwrite DVD-RW) accept the bit and write for real.
constexpr bool SimulatesTestWrite(TMedium m)
{
    return m == mtCDR || m == mtCDRW || m == mtDVDR || m == mtDVDRWSR;
}

// A test write of this medium on this drive would record nothing: the medium simulates and the
// drive reports the test-write capability (as of its last capability query).
bool TestWritePossible(const TSCSIDevice& device, TMedium m);

// What the drive reports of its disc now (medium, disc and last-track information, and on
// overwritable media the size of the ISO 9660 volume there). MediumChanges and Held are not
// set. Sends only queries (and the write parameters the track information depends on).
TDiscIdentity ReadDiscIdentity(TSCSIDevice& device);

// Locks the medium in (PREVENT ALLOW MEDIUM REMOVAL) and notes which disc it is in HeldDisc.
// A change the drive reported before the lock (a disc just inserted) is taken first, so that
// only changes after this check count. False when the drive refused the lock (HeldDisc is
// still taken: the check before the write still guards it).
[[nodiscard]] bool HoldDisc(TSCSIDevice& device);

// Allows removal again and forgets the held disc. Nothing is sent when no disc is held.
void ReleaseHeldDisc(TSCSIDevice& device);

// True when the disc in the drive is still the held one: no medium change reported since it
// was taken (unit attention, or a media event of GET EVENT STATUS NOTIFICATION) and the same
// medium, status, sessions and room. True when no disc is held.
[[nodiscard]] bool HeldDiscUnchanged(TSCSIDevice& device);

// Takes the disc as it is now as the held one, after the write's own preparation changed it
// (a format). Only when it was unchanged until then: a swapped disc stays refused.
[[nodiscard]] bool RenewHeldDisc(TSCSIDevice& device);

}  // namespace kav
