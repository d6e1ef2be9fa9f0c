<?xml version="1.0"?>
<!-- Starting and stopping containers: which of them the agent lets the
     session start or stop (asked once for a whole list, by the operations'
     names), the button for the one action that makes sense in a
     container's state, the question before a stop, the agent request a
     posted button sends, and its outcome as a code and in words. The
     agent decides; the page only leaves out what it would refuse. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
    xmlns:exsl="http://exslt.org/common" xmlns:str="http://exslt.org/strings"
    extension-element-prefixes="kp" exclude-result-prefixes="kp xsi exsl str">

  <!-- The agent's state numbers in which a container can be stopped or
       started. -->
  <xsl:variable name="state-running" select="'6'"/>
  <xsl:variable name="state-stopped" select="'7'"/>

  <!-- The agent's question whether the session may perform `operation`
       ("start_env" or "stop_env") on each EID of `eids` (elements whose
       text is an EID). -->
  <xsl:template name="env-action-check">
    <xsl:param name="operation"/>
    <xsl:param name="eids"/>
    <packet type="2"><target>securitym</target><session><xsl:value-of select="$ticket"/></session>
      <data><securitym><cluster_access_check>
        <operation><xsl:value-of select="$operation"/></operation>
        <xsl:for-each select="$eids">
          <scope xmlns:q="qxa" xsi:type="q:id_scope"><eid><xsl:value-of select="."/></eid><kind>0</kind></scope>
        </xsl:for-each>
      </cluster_access_check></securitym></data></packet>
  </xsl:template>

  <!-- The agent's verdicts on `operation` for each EID of `eids`, in the
       session's name: "result" elements with "scope/eid" and "value" (0
       allowed). Nothing is asked for no EID. -->
  <xsl:template name="env-action-verdicts">
    <xsl:param name="operation"/>
    <xsl:param name="eids"/>
    <xsl:if test="$eids">
      <xsl:variable name="check">
        <xsl:call-template name="env-action-check">
          <xsl:with-param name="operation" select="$operation"/>
          <xsl:with-param name="eids" select="$eids"/>
        </xsl:call-template>
      </xsl:variable>
      <xsl:copy-of select="kp:xchg($check)/*/data/result"/>
    </xsl:if>
  </xsl:template>

  <!-- The verdicts on starting each of `start-eids` and on stopping each of
       `stop-eids`: elements "start" and "stop", each holding its "result"
       elements. Both questions go out before either answer is read, so the
       page waits for the agent once for the two. The agent answers a
       connection's requests in turn, so the first answer read is the
       first question's. -->
  <xsl:template name="env-action-verdict-pair">
    <xsl:param name="start-eids"/>
    <xsl:param name="stop-eids"/>
    <xsl:variable name="start-check">
      <xsl:if test="$start-eids">
        <xsl:call-template name="env-action-check">
          <xsl:with-param name="operation">start_env</xsl:with-param>
          <xsl:with-param name="eids" select="$start-eids"/>
        </xsl:call-template>
      </xsl:if>
    </xsl:variable>
    <xsl:variable name="stop-check">
      <xsl:if test="$stop-eids">
        <xsl:call-template name="env-action-check">
          <xsl:with-param name="operation">stop_env</xsl:with-param>
          <xsl:with-param name="eids" select="$stop-eids"/>
        </xsl:call-template>
      </xsl:if>
    </xsl:variable>
    <!-- The ids the questions went under; empty for a question not asked
         or not sent. -->
    <xsl:variable name="start-id">
      <xsl:if test="$start-eids"><xsl:value-of select="kp:send(exsl:node-set($start-check)/packet)"/></xsl:if>
    </xsl:variable>
    <xsl:variable name="stop-id">
      <xsl:if test="$stop-eids"><xsl:value-of select="kp:send(exsl:node-set($stop-check)/packet)"/></xsl:if>
    </xsl:variable>
    <start><xsl:if test="string($start-id) != ''"><xsl:copy-of select="kp:recv(string($start-id), 0)/*/data/result"/></xsl:if></start>
    <stop><xsl:if test="string($stop-id) != ''"><xsl:copy-of select="kp:recv(string($stop-id), 0)/*/data/result"/></xsl:if></stop>
  </xsl:template>

  <!-- The EIDs that `verdicts` (a tree of env-action-verdicts) allow,
       folded to lower case, each followed by a bar: "|eid|eid|". A page
       makes it once and looks each container up in it, rather than
       filtering every verdict for every container. -->
  <xsl:template name="env-action-allowed-eids">
    <xsl:param name="verdicts"/>
    <xsl:text>|</xsl:text>
    <xsl:for-each select="exsl:node-set($verdicts)/result[value = '0']">
      <xsl:value-of select="translate(scope/eid, 'ABCDEF', 'abcdef')"/>
      <xsl:text>|</xsl:text>
    </xsl:for-each>
  </xsl:template>

  <!-- The button of the action a container in `state` allows, when the
       agent allows it: stop a running container, start a stopped one.
       `start-allowed` and `stop-allowed` are env-action-allowed-eids.
       Starting posts at once; stopping takes a container's services away,
       so its button leads to the container's page asking to confirm
       (env-action-confirm) and looks unlike the start button. -->
  <xsl:template name="env-action-form">
    <xsl:param name="eid"/>
    <xsl:param name="state"/>
    <xsl:param name="start-allowed"/>
    <xsl:param name="stop-allowed"/>
    <xsl:param name="id"/>
    <xsl:variable name="action">
      <xsl:choose>
        <xsl:when test="$state = $state-running">stop</xsl:when>
        <xsl:when test="$state = $state-stopped">start</xsl:when>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="key" select="concat('|', translate($eid, 'ABCDEF', 'abcdef'), '|')"/>
    <xsl:variable name="allowed"
        select="($action = 'start' and contains($start-allowed, $key)) or
                ($action = 'stop' and contains($stop-allowed, $key))"/>
    <xsl:if test="$allowed">
      <xsl:choose>
        <xsl:when test="$action = 'stop'">
          <form class="env-action stop" method="get" action="/cp/container" data-eid="{$eid}">
            <xsl:if test="$id != ''"><xsl:attribute name="id"><xsl:value-of select="$id"/></xsl:attribute></xsl:if>
            <input type="hidden" name="eid" value="{$eid}"/>
            <input type="hidden" name="confirm" value="stop"/>
            <input type="submit" class="small danger" value="{kp:text('Stop container')}"/>
          </form>
        </xsl:when>
        <xsl:otherwise>
          <form class="env-action start" method="post" action="/cp/containers" data-eid="{$eid}">
            <xsl:if test="$id != ''"><xsl:attribute name="id"><xsl:value-of select="$id"/></xsl:attribute></xsl:if>
            <input type="hidden" name="action" value="start"/>
            <input type="hidden" name="eid" value="{$eid}"/>
            <input type="submit" class="small" value="{kp:text('Start container')}"/>
          </form>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:if>
  </xsl:template>

  <!-- The question before the container `eid` (named `name`) is stopped:
       stop it, or go back to its page with nothing done. -->
  <xsl:template name="env-action-confirm">
    <xsl:param name="eid"/>
    <xsl:param name="name"/>
    <form id="confirm-stop" class="confirm" method="post" action="/cp/containers">
      <p class="question"><kp:text>Stop container %name?<xsl:with-param name="name" select="string($name)"/></kp:text></p>
      <input type="hidden" name="action" value="stop"/>
      <input type="hidden" name="eid" value="{$eid}"/>
      <input type="submit" id="confirm-stop-yes" class="danger" value="{kp:text('Stop container')}"/>
      <xsl:text> </xsl:text>
      <a id="confirm-stop-no" class="button secondary" href="/cp/container?eid={str:encode-uri($eid, true())}"><kp:text>Cancel</kp:text></a>
    </form>
  </xsl:template>

  <!-- The agent's answer to starting or stopping the container `eid`
       (action "start" or "stop"), sent in the session's name. -->
  <xsl:template name="env-action-send">
    <xsl:param name="action"/>
    <xsl:param name="eid"/>
    <xsl:variable name="request">
      <packet type="2"><target>qxaenvm</target><session><xsl:value-of select="$ticket"/></session>
        <data><qxaenvm>
          <xsl:element name="{$action}_env"><eid><xsl:value-of select="$eid"/></eid></xsl:element>
        </qxaenvm></data></packet>
    </xsl:variable>
    <xsl:copy-of select="kp:xchg($request)/*"/>
  </xsl:template>

  <!-- What became of the posted `action` ("start" or "stop"), as one of the
       codes env-action-outcome-text puts in words: "started", "stopped",
       "already-running", "already-stopped" (the agent had nothing to do),
       "start-refused", "stop-refused" (the agent's security manager said
       no), "start-failed", "stop-failed" (any other failure), or "unknown"
       for an EID of no container the agent knows (no EID at all, or the
       node's). `answer` is env-action-send's, `before` the container's
       state before it was sent. The agent's own words stay out: they are
       written for its log, not for the user. -->
  <xsl:template name="env-action-outcome">
    <xsl:param name="action"/>
    <xsl:param name="answer"/>
    <xsl:param name="before"/>
    <xsl:variable name="error" select="string($answer/*/data/error/code)"/>
    <xsl:choose>
      <xsl:when test="$answer/*/data and not($answer/*/data/error)">
        <xsl:choose>
          <xsl:when test="$action = 'start' and $before = $state-running">already-running</xsl:when>
          <xsl:when test="$action = 'stop' and $before = $state-stopped">already-stopped</xsl:when>
          <xsl:when test="$action = 'start'">started</xsl:when>
          <xsl:otherwise>stopped</xsl:otherwise>
        </xsl:choose>
      </xsl:when>
      <xsl:when test="$error = '400' or $error = '404'">unknown</xsl:when>
      <xsl:when test="$error = '403'"><xsl:value-of select="$action"/>-refused</xsl:when>
      <xsl:otherwise><xsl:value-of select="$action"/>-failed</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The words for an outcome `code` of env-action-outcome on the page of
       the container named `name`: a paragraph "action-result" styled by how
       it went; nothing for a code it does not know, so that a link cannot
       make the page say anything else. -->
  <xsl:template name="env-action-outcome-text">
    <xsl:param name="code"/>
    <xsl:param name="name"/>
    <xsl:variable name="class">
      <xsl:choose>
        <xsl:when test="$code = 'started' or $code = 'stopped'">saved</xsl:when>
        <xsl:when test="$code = 'already-running' or $code = 'already-stopped'">info</xsl:when>
        <xsl:otherwise>notice</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="text">
      <xsl:choose>
        <xsl:when test="$code = 'started'"><kp:text>Container %name was started.<xsl:with-param name="name" select="string($name)"/></kp:text></xsl:when>
        <xsl:when test="$code = 'stopped'"><kp:text>Container %name was stopped.<xsl:with-param name="name" select="string($name)"/></kp:text></xsl:when>
        <xsl:when test="$code = 'already-running'"><kp:text>Container %name is already running.<xsl:with-param name="name" select="string($name)"/></kp:text></xsl:when>
        <xsl:when test="$code = 'already-stopped'"><kp:text>Container %name is already stopped.<xsl:with-param name="name" select="string($name)"/></kp:text></xsl:when>
        <xsl:when test="$code = 'start-refused'"><kp:text>You may not start container %name.<xsl:with-param name="name" select="string($name)"/></kp:text></xsl:when>
        <xsl:when test="$code = 'stop-refused'"><kp:text>You may not stop container %name.<xsl:with-param name="name" select="string($name)"/></kp:text></xsl:when>
        <xsl:when test="$code = 'start-failed'"><kp:text>Container %name could not be started; try again later.<xsl:with-param name="name" select="string($name)"/></kp:text></xsl:when>
        <xsl:when test="$code = 'stop-failed'"><kp:text>Container %name could not be stopped; try again later.<xsl:with-param name="name" select="string($name)"/></kp:text></xsl:when>
      </xsl:choose>
    </xsl:variable>
    <xsl:if test="string($text) != ''">
      <p id="action-result" class="{$class}"><xsl:value-of select="$text"/></p>
    </xsl:if>
  </xsl:template>
</xsl:stylesheet>
