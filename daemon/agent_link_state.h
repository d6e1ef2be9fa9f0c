// What the director may read of the agent link without a message when the
// link's operator ("servconn") runs in the director's own process.
#pragma once

class AgentLinkState {
public:
    virtual ~AgentLinkState() {}
    // Whether the agent connection is open now: a ping would find the agent
    // reachable and do nothing else.
    virtual bool agentLinkUp() const = 0;
};
