// Registries of derived-record parsers. A polymorphic record (a realm, an
// event, a progress record) is written with the element type of its own
// class; a reader that only knows the base class looks that type up here to
// make an object of the right class.
//
// One registry per base type (and the record type it hands out), made on
// first use. A parser object enters itself when it is made and removes
// itself when it is destroyed, so a parser declared as a static object of a
// translation unit is registered for exactly as long as it exists.
#pragma once

#include <map>
#include <string>
#include <typeinfo>

#include <boost/shared_ptr.hpp>

#include "sdk/message_iterator.h"

namespace QXL {

template <class Base, class Record = Base>
class QXLDerivedParserFactory {
public:
    typedef std::map<std::string, QXLDerivedParserFactory*> FactoryMap;

    struct FactoryData {
        FactoryData() : defaultFactory(nullptr) {}
        // By element type, in the form the iterator's getType answers:
        // namespace, ':' and type name.
        FactoryMap factories;
        // By the C++ type name (typeid) of the class the parser makes.
        FactoryMap factoriesByType;
        // Used for a type nobody registered, when the reader allows it.
        QXLDerivedParserFactory* defaultFactory;
    };

    static FactoryMap& factories() { return factoryInternalData()->factories; }
    static FactoryMap& factoriesByType() { return factoryInternalData()->factoriesByType; }
    static QXLDerivedParserFactory* defaultFactory() { return factoryInternalData()->defaultFactory; }

    virtual ~QXLDerivedParserFactory() {
        FactoryData& d = *m_data;
        if (d.defaultFactory == this) d.defaultFactory = nullptr;
        eraseFirst(d.factories);
        eraseFirst(d.factoriesByType);
    }

    // Makes a new record from the element at the iterator. On success (0)
    // `out` holds it; on failure `out` is left as it was and the reader's
    // code is answered.
    virtual int parse(const QXLMessageIterator& it, boost::shared_ptr<Record>& out) const = 0;

    QXLDerivedParserFactory(const QXLDerivedParserFactory&) = delete;
    QXLDerivedParserFactory& operator=(const QXLDerivedParserFactory&) = delete;

protected:
    // Registers under the element type `typeName` (skipped when empty) and
    // the class name `className`; a later registration of a name replaces
    // the earlier one.
    QXLDerivedParserFactory(const std::string& typeName, const std::string& className, bool isDefault)
        : m_data(factoryInternalData()) {
        if (!typeName.empty()) m_data->factories[typeName] = this;
        if (!className.empty()) m_data->factoriesByType[className] = this;
        if (isDefault) m_data->defaultFactory = this;
    }

private:
    // Each parser keeps the registry alive, so parsers destroyed late at
    // exit still find it.
    static boost::shared_ptr<FactoryData> factoryInternalData() {
        static boost::shared_ptr<FactoryData> data(new FactoryData);
        return data;
    }

    void eraseFirst(FactoryMap& map) {
        for (typename FactoryMap::iterator i = map.begin(); i != map.end(); ++i) {
            if (i->second == this) {
                map.erase(i);
                return;
            }
        }
    }

    boost::shared_ptr<FactoryData> m_data;
};

// The parser of one derived class: makes a Derived and fills it with
// Derived::Reader.
template <class Base, class Derived, class Record = Base, class Reader = typename Derived::Reader>
class QXLDerivedParser : public QXLDerivedParserFactory<Base, Record> {
public:
    explicit QXLDerivedParser(const std::string& typeName, bool isDefault = false)
        : QXLDerivedParserFactory<Base, Record>(typeName, typeid(Derived).name(), isDefault) {}

    int parse(const QXLMessageIterator& it, boost::shared_ptr<Record>& out) const override {
        boost::shared_ptr<Derived> object(new Derived);
        int result = Reader()(it, *object);
        if (result == 0) out = object;
        return result;
    }
};

}  // namespace QXL
