/*
 * Turns udev block-device events for optical drives into the window's arrival and removal codes.
 * The constructor opens a udev context and a monitor on udev's netlink, filtered to whole block
 * disks, and hands the monitor's descriptor to a Qt socket notifier. Each readable event then runs
 * Receive, which keeps only devices named sr*, maps the event through UdevDeviceChange and emits
 * DeviceChange. A failed setup step leaves Notifier null, so nothing is received and Listening
 * reports false.
 */
#include "app/DeviceWatch.h"

#include <libudev.h>

#include <string_view>

namespace kav::app {

std::optional<unsigned> UdevDeviceChange(std::string_view action, std::string_view mediaChange,
                                         std::string_view mediaPresent)
{
    if (action == "add") return DBT_DEVICEARRIVAL;
    if (action == "remove") return DBT_DEVICEREMOVECOMPLETE;
    // A media change: DISK_MEDIA_CHANGE "1" with ID_CDROM_MEDIA "1" is an arrival; any other
    // ID_CDROM_MEDIA, an empty one included, is a removal.
    if (action == "change" && mediaChange == "1")
        return mediaPresent == "1" ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
    return std::nullopt;
}

TUdevWatch::TUdevWatch(QObject* parent) : QObject(parent)
{
    Udev = udev_new();
    if (!Udev) return;
    // Events after udev's rules ran, so that ID_CDROM_MEDIA tells whether a medium is in.
    Monitor = udev_monitor_new_from_netlink(Udev, "udev");
    if (!Monitor) return;
    if (udev_monitor_filter_add_match_subsystem_devtype(Monitor, "block", "disk") < 0 ||
        udev_monitor_enable_receiving(Monitor) < 0)
        return;
    const int fd = udev_monitor_get_fd(Monitor);
    if (fd < 0) return;
    Notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(Notifier.get(), &QSocketNotifier::activated, this, &TUdevWatch::Receive);
}

TUdevWatch::~TUdevWatch()
{
    // The notifier goes before the monitor whose descriptor it watches.
    Notifier.reset();
    if (Monitor) udev_monitor_unref(Monitor);
    if (Udev) udev_unref(Udev);
}

void TUdevWatch::Receive()
{
    udev_device* device = udev_monitor_receive_device(Monitor);
    if (!device) return;
    // The udev getters may give null for a missing name, action or property; this turns them into
    // empty views, so the comparisons below simply fail.
    const auto text = [](const char* value) { return std::string_view(value ? value : ""); };
    const std::string_view name = text(udev_device_get_sysname(device));
    std::optional<unsigned> code;
    if (name.starts_with("sr"))
        code = UdevDeviceChange(text(udev_device_get_action(device)),
                                text(udev_device_get_property_value(device, "DISK_MEDIA_CHANGE")),
                                text(udev_device_get_property_value(device, "ID_CDROM_MEDIA")));
    // The views above point into the device's data, so all reading is done before this release.
    udev_device_unref(device);
    if (code) emit DeviceChange(*code);
}

}  // namespace kav::app
