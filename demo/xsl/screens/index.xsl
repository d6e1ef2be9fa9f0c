<?xml version="1.0"?>
<!-- The panel's first page: on the node's panel the way to its containers
     and the containers that need attention (stopped, or with an alert), on
     a container's panel that container. A new log-on (auth-result 3) hands
     the browser its ticket as the session cookie. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http">
  <xsl:import href="../chrome.xsl"/>
  <xsl:import href="../pager.xsl"/>
  <xsl:import href="../container_details.xsl"/>
  <xsl:output method="html" omit-xml-declaration="yes" encoding="UTF-8"/>
  <xsl:param name="auth-result"/>
  <xsl:template match="/">
    <http:header><name>status</name><value>200 OK</value></http:header>
    <http:header><name>Content-Type</name><value>text/html; charset=UTF-8</value></http:header>
    <http:header><name>Cache-Control</name><value>no-store</value></http:header>
    <xsl:if test="$auth-result = '3' and $ticket != ''">
      <http:header><name>Set-Cookie</name><value>qxcpSession=<xsl:value-of select="$ticket"/>; Path=/cp; HttpOnly; SameSite=Strict</value></http:header>
    </xsl:if>
    <xsl:choose>
      <xsl:when test="$session-container != ''">
        <xsl:call-template name="page">
          <xsl:with-param name="title"><kp:text>Container %name<xsl:with-param name="name" select="string(kp:envinfo($session-container)/*/env/name)"/></kp:text></xsl:with-param>
          <xsl:with-param name="current">overview</xsl:with-param>
          <xsl:with-param name="body">
            <xsl:call-template name="container-details"><xsl:with-param name="eid" select="$session-container"/></xsl:call-template>
            <xsl:call-template name="summary"/>
          </xsl:with-param>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:call-template name="page">
          <xsl:with-param name="title"><kp:text>The panel</kp:text></xsl:with-param>
          <xsl:with-param name="current">overview</xsl:with-param>
          <xsl:with-param name="body">
            <h1><kp:text>The panel</kp:text></h1>
            <p><kp:text>The containers of this node, their state and what you may do with them.</kp:text></p>
            <p><a id="containers" class="button" href="/cp/containers"><kp:text>Containers</kp:text></a></p>
            <xsl:call-template name="attention"/>
            <xsl:call-template name="summary"/>
            <xsl:call-template name="status-chart"/>
          </xsl:with-param>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- What the session sees, counted by the summary operator: the nodes,
       then the containers, each a total over the parts it is counted in
       (by status, system, kind, alert, disk space and memory), the parts
       named as a person names them. -->
  <xsl:template name="summary">
    <xsl:variable name="ask">
      <packet type="2"><target>qxcpsummarym</target><session/>
        <data><qxcpsummarym><get_env_summary/></qxcpsummarym></data></packet>
    </xsl:variable>
    <xsl:variable name="summary" select="kp:xchg($ask)/packet/data/qxcpsummarym/summary"/>
    <h2><kp:text>Summary</kp:text></h2>
    <xsl:choose>
      <xsl:when test="$summary/*">
        <table id="summary" class="summary">
          <tbody>
            <xsl:for-each select="$summary/hn_summary | $summary/ve_summary">
              <xsl:variable name="nodes" select="boolean(self::hn_summary)"/>
              <tr class="total">
                <th><xsl:choose>
                  <xsl:when test="$nodes"><kp:text>Nodes</kp:text></xsl:when>
                  <xsl:otherwise><kp:text>Containers</kp:text></xsl:otherwise>
                </xsl:choose></th>
                <td><xsl:value-of select="total"/></td>
              </tr>
              <xsl:for-each select="group">
                <tr class="part">
                  <th>
                    <xsl:choose>
                      <xsl:when test="type = 'env_status_type'"><xsl:value-of select="kp:title(kp:text(string(name)))"/></xsl:when>
                      <xsl:when test="type = 'env_alerted_type'"><kp:text>With an alert</kp:text></xsl:when>
                      <xsl:when test="type = 'env_platform_type'"><xsl:value-of select="kp:title(string(name))"/></xsl:when>
                      <xsl:when test="type = 'env_vt_type' and $nodes and name = 'ct'"><kp:text>Hosting containers</kp:text></xsl:when>
                      <xsl:when test="type = 'env_vt_type' and $nodes"><kp:text>Hosting %kind<xsl:with-param name="kind" select="string(name)"/></kp:text></xsl:when>
                      <xsl:when test="type = 'env_vt_type' and name = 'ct'"><kp:text>System containers</kp:text></xsl:when>
                      <xsl:when test="type = 'env_vt_type'"><kp:text>Of kind %kind<xsl:with-param name="kind" select="string(name)"/></kp:text></xsl:when>
                      <xsl:when test="type = 've_disk_type'"><kp:text>Disk space on %name<xsl:with-param name="name" select="string(name)"/></kp:text></xsl:when>
                      <xsl:when test="type = 've_memory_type'"><kp:text>Memory promised</kp:text></xsl:when>
                      <xsl:otherwise><xsl:value-of select="name"/></xsl:otherwise>
                    </xsl:choose>
                  </th>
                  <td><xsl:value-of select="count"/></td>
                </tr>
              </xsl:for-each>
            </xsl:for-each>
          </tbody>
        </table>
      </xsl:when>
      <xsl:otherwise><p class="muted" id="summary"><kp:text>Nothing to count.</kp:text></p></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The first containers by name that are not running or carry an alert,
       asked of the pager as the session. -->
  <xsl:template name="attention">
    <xsl:variable name="query">
      <fields><env><eid/><name/><status/><alert/></env></fields>
      <where>{env/type} = 'ct' and ({env/status} != 6 or {env/alert} != 0)</where>
      <sort><fields><env><name/></env></fields></sort>
      <limit><count>5</count><offset>0</offset></limit>
    </xsl:variable>
    <xsl:variable name="rows" select="kp:xchg-sql($query, true())/pager/row_set/row"/>
    <h2><kp:text>Needs attention</kp:text></h2>
    <xsl:choose>
      <xsl:when test="$rows">
        <table id="attention">
          <thead><tr><th><kp:text>Name</kp:text></th><th><kp:text>Status</kp:text></th></tr></thead>
          <tbody>
            <xsl:for-each select="$rows">
              <tr>
                <td class="name"><a href="/cp/container?eid={env/eid}"><xsl:value-of select="env/name"/></a></td>
                <td class="status">
                  <xsl:call-template name="status-badge"><xsl:with-param name="code" select="string(env/status)"/></xsl:call-template>
                  <xsl:if test="env/alert != '0'"><xsl:text> </xsl:text><span class="badge alert"><kp:text>alert</kp:text></span></xsl:if>
                </td>
              </tr>
            </xsl:for-each>
          </tbody>
        </table>
      </xsl:when>
      <xsl:otherwise><p class="muted" id="attention"><kp:text>Every container is running without alerts.</kp:text></p></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The session's containers by status as a bar chart, an image the
       status-chart page draws. -->
  <xsl:template name="status-chart">
    <h2><kp:text>Containers by status</kp:text></h2>
    <p class="chart"><img id="status-chart" src="/cp/status-chart" width="400" height="200" alt="{kp:text('Containers by status')}"/></p>
  </xsl:template>
</xsl:stylesheet>
