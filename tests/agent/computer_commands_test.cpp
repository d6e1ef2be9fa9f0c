/*
 * Checks how the agent reports a node's disks and one of its configuration settings, and which
 * disk descriptions a fixture may hold. Requests go as XML text through Agent::ask, and the
 * answers are read back by path. The fixture test skips the service and loads text straight into a
 * store, where only the refusal matters. Every agent and store is in memory and built anew, so the
 * tests share nothing but the constant fixture.
 */
#include <gtest/gtest.h>

#include <string>

#include "agent_test_support.h"

namespace {

using namespace agent_test;

// The second partition of sda has neither mount nor file system, which the loader must accept,
// since only the device is required.
const std::string kNodeFixture =
    "<agent><setting name='sve_visible' value='0'/>"
    "<node eid='0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b' name='node1' type='hn' status='6'>"
    "<disk name='sda'><partition device='/dev/sda1' mount='/' fs='ext4'/><partition device='/dev/sda2'/></disk>"
    "<disk name='sdb'><partition device='/dev/sdb1' mount='/vz' fs='xfs'/></disk>"
    "</node></agent>";

// The node's disks in order, each partition with its mount point ("" when
// not mounted), asked through the node's remote target or the agent's own
// node.
TEST(ComputerCommands, DisksOfTheRequestedNode) {
    Agent agent(kNodeFixture);
    // An empty string means no target at all, which leads to the agent's own node; "master" and
    // the eid must lead to the same one.
    for (const std::string& dst : {std::string(), std::string("<dst><host>master</host></dst>"),
                                  std::string("<dst><host>0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b</host></dst>")}) {
        Msg reply(agent.ask(request("<computerm><get_disks/></computerm>", "r1", "webclient1", dst)));
        ASSERT_TRUE(reply.get());
        EXPECT_EQ("sda", valueAt(reply.get(), "/data/computerm/disk/name")) << textOf(reply.get());
        EXPECT_EQ("/", valueAt(reply.get(), "/data/computerm/disk/partition/mount_point"));
        EXPECT_EQ("ext4", valueAt(reply.get(), "/data/computerm/disk/partition/fs_type"));
        std::unique_ptr<const QXL::QXLMessageIterator> it(reply->newIterator());
        // A path stops at the first of several equal elements, so valueAt sees only sda. Reaching
        // sdb takes an iterator moved on by one sibling.
        ASSERT_EQ(0, it->seek(std::string("/data/computerm/disk")));
        ASSERT_EQ(0, it->nextSibling(std::string("disk")));
        std::string mount;
        ASSERT_EQ(0, it->getValue(mount, std::string("partition/mount_point")));
        EXPECT_EQ("/vz", mount);
    }
    // The id has the form of a GUID but names no node. The answer must be an error, not the disks
    // of the agent's own node.
    Msg unknown(agent.ask(request("<computerm><get_disks/></computerm>", "r2", "webclient1",
                                  "<dst><host>00000000-0000-0000-0000-0000000000ff</host></dst>")));
    EXPECT_EQ("404", valueAt(unknown.get(), "/data/error/code")) << textOf(unknown.get());
}

TEST(ComputerCommands, FixtureDisksNeedADeviceAndOnlyPartitions) {
    // In turn: a partition without a device, a disk without a name, and a child of a disk that is
    // not a partition. The surrounding node is valid, so the disk is the sole reason to refuse.
    for (const char* bad : {"<disk name='sda'><partition mount='/'/></disk>", "<disk><partition device='d'/></disk>",
                            "<disk name='sda'><volume device='d'/></disk>"}) {
        std::string error;
        std::unique_ptr<qxagent::AgentStore> store = qxagent::AgentStore::open(":memory:", &error);
        const std::string text = std::string("<agent><node eid='0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b' name='n' "
                                             "type='hn'>") + bad + "</node></agent>";
        EXPECT_NE(0, qxagent::loadFixtureText(*store, text, &error)) << bad;
    }
}

// The configuration tells whether the node's own container is shown only
// when the setting gives it.
TEST(ComputerCommands, ConfigurationCarriesTheHiddenContainerSetting) {
    Agent hiding(kNodeFixture);
    Msg reply(hiding.ask(request("<system><get_config/></system>")));
    EXPECT_EQ("0", valueAt(reply.get(), "/data/config/qxaenvm/sve_visible")) << textOf(reply.get());
    // The default fixture has no sve_visible setting, so the whole qxaenvm element must be absent
    // rather than present with a default value.
    Agent silent;
    Msg other(silent.ask(request("<system><get_config/></system>")));
    EXPECT_FALSE(has(other.get(), "/data/config/qxaenvm")) << textOf(other.get());
}

}  // namespace
