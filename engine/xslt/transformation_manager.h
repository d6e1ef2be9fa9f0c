// TransformationManager: the base of the operators that run stylesheets over
// agent messages ("xslt", the web request operator).
//
// On top of the operator framework it gives: one stylesheet cache per
// directory, one transformation per applyStylesheet call with the fixed
// parameters of getXsltParams, a synchronous access of the operator over
// itself (so that extension functions' agent requests leave through post),
// a vocabulary memo, the request's session, per-command time-outs from the
// configuration and a demo mode that passes every outgoing message through
// the "demo-filter" stylesheet.
//
// Within one request the framework calls preProcess, the command, then
// postProcess; everything the operator posts in between is held to the
// request's time-out limit and may carry the session's credentials. For
// that time the process's request deadline (request_deadline.h) is the
// request's own time-out, else the configured "timeout_process", counted
// from the moment the request reached the daemon (request_receipt.h), so
// that the time it waited for a free worker is used up already; an agent
// call the request makes waits no longer than what is left of it (its
// time-out is cut to that, so the daemon answers it with its time-out error
// then), and none is sent once it has passed.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <utility>

#include <boost/intrusive_ptr.hpp>

#include "call_operator.h"
#include "protocol/log_masking.h"
#include "qxl/operator_functional.h"
#include "session.h"
#include "xsl_documents.h"
#include "sync_access.h"
#include "vocabulary.h"
#include "xml_documents.h"
#include "xslt_params.h"

class QXAXML;

class TransformationManager : public QXL::QXLOperatorDemandPrototype, public QXCPCallOperator {
public:
    TransformationManager();
    ~TransformationManager() override;

    void initAccesser(const QXL::QXLAccesserSP& accesser) override;
    // Demo mode, the stylesheet names of "xsl" and the time-outs of
    // "operators" from the configuration.
    void init() override;
    int post(QXL::QXLMessage* message, int timeout) override;
    int reconfigure() override { return 0; }
    int preProcess(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* answer) override;
    int postProcess(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* answer) override;

    // Appends the fixed parameters; 0.
    virtual int getXsltParams(QXCPXSLTInputValues& params);
    // The configuration's path "xsl".
    virtual std::string getXslDirectory();
    // Adds the values that the dumps of this operator's transformations
    // must mask wherever they show: the session's ticket (and its id).
    virtual void collectLogSecrets(LogSecrets& secrets) const;
    // The request message being processed (null outside a request).
    virtual QXL::QXLMessage* getRequestMessage() = 0;

    // Puts the session's credentials into an outgoing message. -1 (nothing
    // changed) unless authorised with a session; else 0 or the write's
    // result.
    int addVeAuth(QXL::QXLMessage* message);
    // 0: the message may be sent; 1: the filter answered it locally (the
    // answer waits on the agent connection like the agent's would); -1: the
    // filter failed, nothing is sent and nothing will answer.
    int demoModeFilter(QXL::QXLMessage* message);

    // The directory's stylesheet cache, made on first use (null remembered).
    // Its files are compiled under the stylesheet root getXslDirectory
    // names now: a root has caches of its own.
    QXCPXSLDocumentCacheSP getXslCache(const std::string& directory);
    // Empty when the stylesheet cannot be had (errno of the load).
    QXCPXSLDocumentSP getStylesheet(const std::string& name, const std::string& directory);
    // The result as a new message owned by the caller; null when the
    // transformation failed or was stopped. The input stays the caller's.
    // Documents the stylesheet names resolve inside getXslDirectory.
    QXAXML* applyStylesheet(const QXCPXSLDocumentSP& stylesheet, QXL::QXLMessage* input);

    // The node's vocabularies through the operator's memo.
    QXCPVocabularies getVocabulary(const QXL::QXLEID& node);
    boost::intrusive_ptr<QXL::QXLAccessPrototype> getAccess() override { return m_access; }
    Session* getSession() override { return m_session; }
    // Stores the new state, answers the previous one.
    int setRedirectState(int state);
    QXCPSyncAccess* getSyncAccess() const { return m_access.get(); }

    // Read by the stylesheet names' users and the tests.
    const std::map<std::string, std::string>& getXslNames() const { return m_xslNames; }
    bool isDemoMode() const { return m_demoMode; }
    bool isAuthorized() const { return m_authorized; }
    void setAuthorized(bool authorized) { m_authorized = authorized; }
    int getTimeoutLimit() const { return m_timeoutLimit; }

protected:
    // Takes the session over (the previous one is deleted).
    void setSession(Session* session);

    boost::intrusive_ptr<QXCPSyncAccess> m_access;
    QXCPVocabularyCache m_vocabularies;
    // By directory and stylesheet root.
    std::map<std::pair<std::string, std::string>, QXCPXSLDocumentCacheSP> m_xslCaches;
    QXCPXMLDocumentsContainer m_documents;
    int m_timeoutLimit;
    bool m_inRequest;
    bool m_demoMode;
    bool m_authorized;
    Session* m_session;
    int m_redirectState;
    std::map<std::string, std::string> m_xslNames;

private:
    void readTimeouts(QXL::QXLMessageIterator& operators, const std::string& section);
    int reportTimeLimit(int timeout);
    // A request that wants a reply gets at most the seconds left of the
    // request's deadline as its time-out; -1 (logged, the time-out error
    // left for the caller) when none are left.
    int boundByDeadline(QXL::QXLMessage* message);
    // How long the request being served waited for this worker.
    static std::chrono::milliseconds waitedForWorker();
};

typedef boost::intrusive_ptr<TransformationManager> TransformationManagerSP;
