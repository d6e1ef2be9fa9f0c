// Document caches: the documents of one directory served by name through
// reference-counted handles. One design, a class template over cache traits
// (where entries live and whether they are shared, see cache_traits.h) and
// document traits (how a document is read, freed and named):
//
//   D::document_type       pointer type, null meaning no document
//   D::load(path)          the parsed document or null (logs its failures)
//   D::free(document)
//   D::url(document)       the document's unescaped URL, "" when none
//
// At level 0 every get parses the file again into the process's heap; at
// levels 1 and 2 documents are parsed into the shared heap once and found by
// every process through the shared index, level 1 reloading a file whose
// modification time is newer than the cached copy's.
#pragma once

#include <map>
#include <new>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "cache_index.h"
#include "cache_traits.h"
#include "document_cache_prototype.h"
#include "file_paths.h"
#include "sdk/ref_counter.h"

// The entry of one cached document of the kind P.
template <class P>
class QXCPSharedCacheDocumentEntryT : public QXCPSharedCacheEntry {
public:
    QXCPSharedCacheDocumentEntryT() : document(nullptr) {}
    ~QXCPSharedCacheDocumentEntryT() override {
        if (document) P::free(document);
    }
    typename P::document_type document;
};

template <class T, class D>
class QXCPSharedDocumentCacheBasePrototypeT : public QXCPDocumentCachePrototypeT<D> {
public:
    typedef QXCPSharedCacheDocumentEntryT<D> entry_type;

    class QXCPSharedDocumentPrototype : public QXCPDocumentPrototypeT<D> {
    public:
        // `key`: the entry's key in the shared index.
        QXCPSharedDocumentPrototype(const std::string& key, entry_type* entry) : m_key(key), m_entry(entry) {}
        ~QXCPSharedDocumentPrototype() override {
            if (m_entry) release_entry(m_key, m_entry, false);
        }
        typename D::document_type get() const override { return m_entry ? m_entry->document : nullptr; }
        const std::string& key() const { return m_key; }
        entry_type* entry() const { return m_entry; }
        void forget() { m_entry = nullptr; }

    private:
        std::string m_key;
        entry_type* m_entry;
    };

    // Drops one reference; destroys the entry at 0, and marks it stale for
    // its other holders when removal was asked.
    static void release_entry(const std::string& key, entry_type* entry, bool remove) {
        if (!entry) return;
        int count = T::release(key, entry, remove);
        if (count == 0)
            T::destroy(entry);
        else if (count > 0 && remove)
            entry->setStamp(-1);
    }
};

template <class T, class D>
class QXCPSharedDocumentCachePrototypeT : public QXCPSharedDocumentCacheBasePrototypeT<T, D> {
    typedef QXCPSharedDocumentCacheBasePrototypeT<T, D> base;

public:
    typedef typename base::entry_type entry_type;
    typedef typename base::QXCPSharedDocumentPrototype handle_impl;
    typedef boost::intrusive_ptr<handle_impl> handle_impl_ptr;
    typedef typename QXCPDocumentCachePrototypeT<D>::handle_type handle_type;

    // `root`: the stylesheet root the documents are compiled under, which
    // keys their shared entries (rooted_key); empty for none.
    explicit QXCPSharedDocumentCachePrototypeT(const std::string& directory, const std::string& root = std::string())
        : m_directory(directory), m_root(root) {}

    bool keepsDocuments() const override { return T::keeps_documents; }

    bool exists(const std::string& name) override {
        if (T::keeps_documents && m_names.count(name)) return true;
        std::string path;
        return document_path(m_directory, name, path) && file_exists(path);
    }

    handle_type get(const std::string& name) override {
        if (!T::keeps_documents) {
            std::string path;
            if (!exists(name) || !document_path(m_directory, name, path)) return handle_type();
            const std::string key = rooted_key(path, m_root);
            entry_type* entry = load_entry(path, key);
            return entry ? handle_type(new handle_impl(key, entry)) : handle_type();
        }
        auto it = m_names.find(name);
        if (it != m_names.end() && it->second) {
            handle_impl_ptr kept = it->second;
            if (!entry_is_stale(kept->entry())) return kept;
            base::release_entry(kept->key(), kept->entry(), true);
            kept->forget();
            it->second.reset();
        }
        handle_impl_ptr handle = acquire_or_load(name);
        m_names[name] = handle;
        return handle;
    }

    const std::string& directory() const { return m_directory; }

private:
    // The document's URL is made only for a cache that tests file times:
    // a level-2 stylesheet is served on every page without it.
    static bool entry_is_stale(entry_type* entry) {
        if (!entry || !entry->document || entry->stamp() == -1) return true;
        return T::checks_file_time && T::is_stale(D::url(entry->document), entry->stamp());
    }

    // The indexed entry under the path when it is of this cache's kind, with
    // a reference; another kind counts as absent.
    static entry_type* acquire_typed(const std::string& path) {
        QXCPSharedCacheEntry* found = T::acquire(path);
        if (!found) return nullptr;
        auto* entry = dynamic_cast<entry_type*>(found);
        if (!entry) {
            if (T::release(path, found, false) == 0) T::destroy(found);
        }
        return entry;
    }

    handle_impl_ptr acquire_or_load(const std::string& name) {
        std::string path;
        if (!document_path(m_directory, name, path)) return handle_impl_ptr();
        const std::string key = rooted_key(path, m_root);
        // A stale entry is withdrawn before the next look; a few rounds
        // cover other processes withdrawing and publishing meanwhile.
        for (int round = 0; round < 4; ++round) {
            entry_type* entry = acquire_typed(key);
            if (!entry) break;
            if (!entry_is_stale(entry)) return handle_impl_ptr(new handle_impl(key, entry));
            base::release_entry(key, entry, true);
        }
        entry_type* entry = load_entry(path, key);
        // Another process may have published the key meanwhile.
        if (!entry) entry = acquire_typed(key);
        return entry ? handle_impl_ptr(new handle_impl(key, entry)) : handle_impl_ptr();
    }

    // Loads the document of `path` and publishes it under `key`.
    static entry_type* load_entry(const std::string& path, const std::string& key) {
        bool previous = T::set_shared_allocation(true);
        typename D::document_type document = D::load(path);
        T::set_shared_allocation(previous);
        if (!document) return nullptr;
        const std::int32_t stamp = static_cast<std::int32_t>(get_file_mtime(D::url(document)));
        entry_type* entry;
        if (T::shared) {
            void* block = T::allocate(sizeof(entry_type));
            if (!block) {
                previous = T::set_shared_allocation(true);
                D::free(document);
                T::set_shared_allocation(previous);
                return nullptr;
            }
            entry = new (block) entry_type();
        } else {
            entry = new entry_type();
        }
        entry->document = document;
        entry->setStamp(stamp);
        if (T::publish(key, entry) != 0) {
            T::destroy(entry);
            return nullptr;
        }
        return entry;
    }

    std::string m_directory;
    std::string m_root;
    std::map<std::string, handle_impl_ptr> m_names;  // levels 1 and 2 only
};
