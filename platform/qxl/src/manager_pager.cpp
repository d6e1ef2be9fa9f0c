// The clients of the pager (selects over the agent's objects) and of the
// operation log it reads.
#include <memory>

#include "qxl/manager_clients.h"

namespace QXL {

namespace {

// Sends selects to the pager and progress records to the operation log. A select goes out as
// fields, clause, sort order and limit, and its answer comes back as one row set, whose columns
// are read before its rows. Lists of names are written by one helper, which puts them at whatever
// element the iterator stands on; the fields to fetch and the fields to sort by therefore share an
// element name and differ only in their depth.
int putList(QXLMessageIterator& at, const char* element, const std::vector<std::string>& items) {
    for (const std::string& item : items) {
        // The three steps enter the new element, fill it and leave it again, so the items become
        // siblings and the iterator ends where it started.
        if (at.newChild(std::string(element)) != 0 || at.putValue(item, 0) != 0 || at.seekParent() != 0) return -1;
    }
    return 0;
}

// The row set: the column names, then the rows of Base64 cells. The result
// is replaced only when the whole row set reads.
class RowSetReader : public QXLMsgReader {
public:
    explicit RowSetReader(QXLPagerResult* result) : m_result(result) {}
    int read(const QXLMessageIterator& answer) override {
        // The row set itself must be present, or the read fails with -1. A row set that is there
        // but holds no columns or rows is a valid, empty result.
        if (answer.seek(std::string("row_set")) != 0) return -1;
        QXLPagerResult result;
        // Both helpers return the iterator to the row set, on failure too, so the rows can be
        // looked for right after the columns and one seekParent is enough at the end.
        int rc = readColumns(answer, result);
        if (rc == 0) rc = readRows(answer, result);
        answer.seekParent();
        if (rc == 0) *m_result = result;
        return rc;
    }

private:
    static int readColumns(const QXLMessageIterator& at, QXLPagerResult& result) {
        if (at.firstChild(std::string("param")) != 0) return 0;
        int rc = 0;
        do {
            QXLPagerResult::Column column;
            rc = at.getValue(column.value, std::string("name"));
            if (rc == 0) result.columns.push_back(column);
        } while (rc == 0 && at.nextSibling(std::string("param")) == 0);
        at.seekParent();
        return rc;
    }
    static int readRows(const QXLMessageIterator& at, QXLPagerResult& result) {
        if (at.firstChild(std::string("row")) != 0) return 0;
        int rc = 0;
        do {
            // A row without cells is still added as an empty row, so the number of rows matches
            // the answer.
            std::vector<QXLPagerResult::Cell> row;
            if (at.firstChild(std::string("param")) == 0) {
                do {
                    QXLPagerResult::Cell cell;
                    // A cell that can't be read ends both loops through rc, and the row it belongs
                    // to is not added.
                    rc = at.getValueBase64(cell.value, std::string("value"));
                    if (rc == 0) row.push_back(cell);
                } while (rc == 0 && at.nextSibling(std::string("param")) == 0);
                // Climbs from the cells to their row; without this step the next "row" would be
                // searched for among the "param" elements.
                at.seekParent();
            }
            if (rc == 0) result.rows.push_back(row);
        } while (rc == 0 && at.nextSibling(std::string("row")) == 0);
        at.seekParent();
        return rc;
    }

    QXLPagerResult* m_result;
};

}  // namespace

QXLPagerAgent::QXLPagerAgent(const QXLEID& eid, const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider)
    : QXLRequestModificatorAgent<QXLPager>(eid, provider) {
    setTarget("pager");
}

int QXLPagerAgent::select(QXLPagerResult& result, const std::vector<std::string>& fields, const std::string& where,
                          const std::vector<std::string>* sort, const QXLPagerLimit& limit) {
    std::unique_ptr<QXLMessageIterator> it(beginCommand("select", 0, nullptr));
    if (!it || putList(*it, "field", fields) != 0) return dropRequest(m_request);
    // The clause travels Base64-encoded: its quotes and operators stay text.
    if (!where.empty() && it->putValueBase64(where, std::string("where")) != 0) return dropRequest(m_request);
    // No sort order, given as null or as an empty list, leaves the "sort" element out altogether.
    if (sort && !sort->empty()) {
        // The sort fields are written while the iterator is inside "sort". The seekParent after
        // them is needed so that "limit" lands beside it and not within it.
        if (it->newChild(std::string("sort")) != 0 || putList(*it, "field", *sort) != 0 || it->seekParent() != 0)
            return dropRequest(m_request);
    }
    // The limit is written for every select, with its count and offset as the caller set them.
    if (it->newChild(std::string("limit")) != 0 || it->putValue(limit.count, std::string("count")) != 0 ||
        it->putValue(limit.offset, std::string("offset")) != 0 || it->seekParent() != 0)
        return dropRequest(m_request);
    return endCommandWithAnswer(new RowSetReader(&result));
}

QXLOpLogAgent::QXLOpLogAgent(const QXLEID& eid, const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider)
    : QXLRequestModificatorAgent<QXLOpLog>(eid, provider) {
    setTarget("op_log");
}

int QXLOpLogAgent::putOps(const std::vector<QXLRequestProgressData>& ops) {
    std::unique_ptr<QXLMessageIterator> it(beginCommand("put_ops", 0, nullptr));
    if (!it) return dropRequest(m_request);
    // The operations travel in one command, a "progress" element each, in the order given. If one
    // can't be written the whole batch is dropped; an empty list still sends the command.
    for (const QXLRequestProgressData& op : ops) {
        if (QXLWriterID(QXLRequestProgressData::Writer(), std::string("progress"))(*it, op) != 0)
            return dropRequest(m_request);
    }
    return endCommandWithAnswer(new QXLOKReader());
}

}  // namespace QXL
