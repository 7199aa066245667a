/* The wire between "kavrello-vdrive run" and the programs it runs: each open of the drive's
 * node is a connection to the run process, which owns the drive for the whole process tree.
 * One request (header, then the data sent to the drive), one reply (header, sense, then the
 * data read from the drive), in the machine's byte order: both ends are on this machine.
 * Shared by the C interposer and the C++ tool. */
#ifndef KAVRELLO_VDRIVE_RUN_PROTOCOL_H
#define KAVRELLO_VDRIVE_RUN_PROTOCOL_H

#include <stdint.h>

#define KAV_RUN_MAGIC 0x4B565252u /* "KVRR" */
#define KAV_RUN_MAX_DATA (16u * 1024u * 1024u)
#define KAV_RUN_SENSE 32

enum { KAV_RUN_NONE = 0, KAV_RUN_IN = 1, KAV_RUN_OUT = 2 };

struct kav_run_request {
    uint32_t magic;
    uint8_t cdb_length;
    uint8_t direction; /* KAV_RUN_NONE, KAV_RUN_IN (drive to host), KAV_RUN_OUT */
    uint16_t reserved;
    uint32_t data_length;
    uint8_t cdb[16];
};

struct kav_run_reply {
    uint32_t magic;
    uint8_t status; /* SCSI status byte */
    uint8_t sense_length;
    uint16_t reserved;
    uint32_t data_length; /* bytes of data that follow (data in) */
    uint8_t sense[KAV_RUN_SENSE];
};

#ifdef __cplusplus
static_assert(sizeof(kav_run_request) == 28, "request header layout");
static_assert(sizeof(kav_run_reply) == 44, "reply header layout");
#else
_Static_assert(sizeof(struct kav_run_request) == 28, "request header layout");
_Static_assert(sizeof(struct kav_run_reply) == 44, "reply header layout");
#endif

/* Environment the run process gives its program. */
#define KAV_RUN_ENV_SOCKET "KAVRELLO_VDRIVE_SOCKET"   /* the run process's socket */
#define KAV_RUN_ENV_NODE "KAVRELLO_VDRIVE_NODE"       /* the fake device node, e.g. /dev/sr0 */
#define KAV_RUN_ENV_ADDRESS "KAVRELLO_VDRIVE_ADDRESS" /* host:channel:target:lun */
#define KAV_RUN_ENV_LOG "KAVRELLO_VDRIVE_PRELOAD_LOG" /* file for calls the interposer does not know */

#endif
