// QXL::QXLAccesserPoolPrototype: the accesser of an operator served by a
// pool of instances. In the director's process (once a director adopted
// it) it stands for a pool of forked worker processes, one operator
// instance each (worker_group.h): opStart forks them, send hands each
// request to a free worker or queues it, reconfigure sends the director's
// current configuration message to every worker, and what the workers send
// reaches the director.
//
// The pool numbers N1, N2, N3 are the factory's. N1 workers start, 8 at
// most (each is a whole process with its own copy of the operator); while
// requests wait with every worker busy (workers that wait for the agent
// use no processor), the pool grows one worker at a time up to the larger
// of N1 and N2, but beyond its start only up to twice the processors this
// process may run on. N3 is kept for the settings. setMaxWorkers caps both
// numbers (tests).
#pragma once

#include "qxl/accesser.h"

namespace QXL {

class QXLAccesserPoolPrototype : public QXLAccesserPrototype {
public:
    // Starting values of the ten pool settings, in order.
    enum { SETTING_COUNT = 10 };

    QXLAccesserPoolPrototype(const QXLOperatorSP& op, const QXLOpFactorySP& factory, int n1, int n2, int n3);
    ~QXLAccesserPoolPrototype() override;

    // Forks the workers (needs a director); 0, or -1 when none started.
    int opStart() override;
    // To the workers (see above); without workers the message is destroyed
    // and the answer is false.
    bool send(QXLMessage* message, int timeout) override;
    int reconfigure() override;
    void terminate() override;
    void clientDisconnected(const std::string& name) override;
    void closeAfterFork() override;
    bool wantDisconnects() const override { return true; }

    int getN1() const { return m_n1; }
    int getN2() const { return m_n2; }
    int getN3() const { return m_n3; }
    int getSetting(int index) const { return index >= 0 && index < SETTING_COUNT ? m_settings[index] : 0; }
    // The number of workers opStart forks, and the most the pool grows to.
    int workerCount() const;
    int workerLimit() const;
    // The processors this process may run on.
    static int cpuCount();
    QXLWorkerGroup* getWorkers() const { return m_workers.get(); }

    // A cap on every pool's worker numbers; 0 (the default): none.
    static void setMaxWorkers(int count);
    static int getMaxWorkers();

private:
    int m_n1;
    int m_n2;
    int m_n3;
    double m_d1;
    double m_d2;
    double m_d3;
    int m_settings[SETTING_COUNT];
    std::unique_ptr<QXLWorkerGroup> m_workers;
    int m_state;
};

}  // namespace QXL
