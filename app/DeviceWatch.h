// Drives and media coming and going, as the window hears of them: the machine's optical
// drives (/dev/sr*) through udev, reported as device arrival or removal codes.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>
#include <optional>
#include <string_view>

struct udev;
struct udev_monitor;

namespace kav::app {

// The device-change codes the window handles.
inline constexpr unsigned DBT_DEVICEARRIVAL = 0x8000;         // a drive or a medium arrived
inline constexpr unsigned DBT_DEVICEREMOVECOMPLETE = 0x8004;  // a drive or a medium is gone

// The code of one udev event of an optical drive: "add" is an arrival and "remove" a
// removal; a "change" with DISK_MEDIA_CHANGE=1 is an arrival when the drive reports a medium
// (ID_CDROM_MEDIA=1) and a removal otherwise. Every other event (an eject request, a
// property refresh) has none.
std::optional<unsigned> UdevDeviceChange(std::string_view action, std::string_view mediaChange,
                                         std::string_view mediaPresent);

// Listens to udev for the block devices named sr*; emits DeviceChange(code). Without udev
// (a container, no netlink) it stays silent.
class TUdevWatch : public QObject {
    Q_OBJECT
public:
    explicit TUdevWatch(QObject* parent = nullptr);
    ~TUdevWatch() override;
    bool Listening() const { return Notifier != nullptr; }

signals:
    void DeviceChange(unsigned code);

private:
    void Receive();

    udev* Udev = nullptr;
    udev_monitor* Monitor = nullptr;
    std::unique_ptr<QSocketNotifier> Notifier;
};

}  // namespace kav::app
