// Fixture files: a small XML document that seeds the agent's store.
//
//   <agent>
//     <setting name="session_timeout" value="1800"/>
//     <realm guid="..." name="..." type="0" builtin="true" base_dn="dc=..."/>
//     <permission operation="Log in to ..." id="1" role="container-user"/>   id: the operation's number (optional)
//     <redirect name="qxjn" port="4643"/>    a redirect service of the node
//     <node eid="..." name="..." type="hn" status="6" transition="0" os="..." addresses="10.0.0.1 ..."
//           platform="linux" kernel="..." os_version="..." alert="0" child_types="ct vm"
//           veid="101" memory_mode="ubc" private="/vz/private/101">
//       <limit name="diskspace" soft="1048576" hard="unlimited" enforced="true"/>   a resource limit
//       <vocabulary name="..." version="...">
//         <param category="..." id="...">value</param>
//         <param category="..." id="..."><name>text</name><readonly/></param>   children of the item
//       </vocabulary>
//       <private name="qxcp-profile">text</private>
//       <disk name="sda"><partition device="/dev/sda1" mount="/" fs="ext4"/></disk>   a node's disks
//       <sso provider_id="..." enabled="true" name="..." acs_url="..." idp_entity_id="...">IdP certificate (PEM)</sso>
//       <node .../>                    a container of that node
//     </node>
//     <user name="..." realm="GUID" domain="container EID" password="clear text" roles="a b" owner="true">
//       <attribute name="objectClass">top</attribute>      directory attributes, one value each
//     </user>                          owner: an administrator of the container in `domain`
//     <operation id="..." name="xslt.backup" status="2" progress="40" time="2024-01-01T00:00:00+0000"/>
//   </agent>
//
// A node's optional unit="ou=...,dc=..." names the directory unit it
// belongs to (the pager selects environments by unit). A realm with a
// base_dn is a directory realm. Passwords are given in clear
// because a fixture is test data; the store keeps only their hashes. The
// file is read without network access, DTD or entities (a DOCTYPE is
// refused), and loads all or nothing.
#pragma once

#include <string>

#include "agent_store.h"

namespace qxagent {

int loadFixtureFile(AgentStore& store, const std::string& path, std::string* error);
int loadFixtureText(AgentStore& store, const std::string& text, std::string* error);

}  // namespace qxagent
