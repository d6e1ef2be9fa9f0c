// Operator factories. Every operator of a program declares one factory
// object at static initialisation (held by a global intrusive pointer made
// with QXL::makeOperatorFactory); constructing a factory enters it in the
// process-wide list that the director reads (getOperatorsList), and
// destroying it takes it out again.
//
// Slot 0 makes an operator, slot 1 the accesser that serves it. The
// template QXL::QXLOperatorFactory makes the operator with its default
// constructor, sets its id to the factory's id and its namespace to the
// operator parameter, and serves it with a single accesser for the pool
// numbers 1, 1, 1, with a pool accesser (N1, N2, N3) otherwise.
#pragma once

#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "qxl/accesser.h"
#include "qxl/accesser_pool.h"
#include "qxl/operator.h"
#include "qxl/self_registering.h"
#include "sdk/ref_counter.h"

namespace QXL {

class QXLOpFactory : public virtual QXLRefCounter {
public:
    QXLOpFactory(const std::string& id, int number);
    ~QXLOpFactory() override;

    virtual QXLOperatorSP createOperator() = 0;
    virtual QXLAccesserSP createAccesser(const QXLOperatorSP& op) = 0;

    const std::string& getID() const { return m_id; }
    int getNumber() const { return m_number; }

    // Every factory that exists, in the order they were made. The list is
    // never freed, so it stays usable during static destruction.
    static std::vector<QXLOpFactory*>& getOperatorsList();

private:
    int m_number;
    std::string m_id;
};

template <class Op, class Param, int N1, int N2, int N3, bool Flag>
class QXLOperatorFactory : public QXLOpFactory {
public:
    QXLOperatorFactory(const char* id, Param param, int number)
        : QXLOpFactory(id ? id : "", number), m_param(param) {}

    QXLOperatorSP createOperator() override {
        boost::intrusive_ptr<Op> op(new Op());
        op->setID(getID());
        op->setNamespace(std::string(m_param ? m_param : ""));
        return op;
    }

    QXLAccesserSP createAccesser(const QXLOperatorSP& op) override {
        if (N1 == 1 && N2 == 1 && N3 == 1) return QXLAccesserSP(new QXLAccesserSinglePrototype(op, this));
        return QXLAccesserSP(new QXLAccesserPoolPrototype(op, this, N1, N2, N3));
    }

    Param getParam() const { return m_param; }

private:
    Param m_param;  // not owned
};

// A new factory held by an intrusive pointer: id, operator parameter
// (namespace), factory number.
template <class Op, class Param, int N1, int N2, int N3, bool Flag, bool Linked = QXL_SELF_REGISTERING_UNIT>
boost::intrusive_ptr<QXLOpFactory> makeOperatorFactory(const char* id, Param param, int number) {
    requireSelfRegistering<Linked>();
    return boost::intrusive_ptr<QXLOpFactory>(new QXLOperatorFactory<Op, Param, N1, N2, N3, Flag>(id, param, number));
}

}  // namespace QXL
