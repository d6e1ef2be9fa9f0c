// The client of the computer manager: a node's disks and their partitions.
#include <memory>

#include "qxl/computer_clients.h"
#include "sdk/auto_destroy.h"
#include "sdk/msg_reader.h"

namespace QXL {

namespace {

// "disk" elements (name, "partition" elements of device, mount_point,
// fs_type); a missing text reads as empty.
class DisksReader : public QXLMsgReader {
public:
    // The pointer comes straight from getDisks and is used without a test, so callers must pass a
    // real vector.
    explicit DisksReader(std::vector<QXLDisk>* disks) : m_disks(disks) {}
    int read(const QXLMessageIterator& answer) override {
        std::vector<QXLDisk> disks;
        if (answer.firstChild(std::string("disk")) == 0) {
            do {
                QXLDisk disk;
                answer.getValue(disk.name, std::string("name"));
                if (answer.firstChild(std::string("partition")) == 0) {
                    do {
                        // A fresh record for each element: a value the answer lacks stays empty
                        // instead of repeating the previous partition's.
                        QXLDiskPartition part;
                        answer.getValue(part.device, std::string("device"));
                        answer.getValue(part.mountPoint, std::string("mount_point"));
                        answer.getValue(part.fsType, std::string("fs_type"));
                        disk.partitions.push_back(part);
                    } while (answer.nextSibling(std::string("partition")) == 0);
                    // Returns from the partitions to their disk. The search for the next "disk"
                    // below depends on it, as it looks among the siblings of the current element.
                    answer.seekParent();
                }
                disks.push_back(disk);
            } while (answer.nextSibling(std::string("disk")) == 0);
            answer.seekParent();
        }
        *m_disks = disks;
        // The reader itself reports no failure: an answer without disks gives an empty list and 0.
        return 0;
    }

private:
    std::vector<QXLDisk>* m_disks;
};

}  // namespace

QXLComputerMAgent::QXLComputerMAgent(const QXLEID& eid, const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider)
    : QXLRequestModificatorAgent<QXLComputerMAgent>(eid, provider) {
    setTarget("computerm");
}

int QXLComputerMAgent::getDisks(std::vector<QXLDisk>* disks) {
    std::unique_ptr<QXLMessageIterator> it(beginCommand("get_disks", 0, nullptr));
    if (!it) {
        // The request is destroyed and the member cleared together, so the agent keeps no pointer
        // to a destroyed request when the command could not be begun.
        ifDestroy(m_request);
        m_request = nullptr;
        return -1;
    }
    return endCommandWithAnswer(new DisksReader(disks));
}

}  // namespace QXL
