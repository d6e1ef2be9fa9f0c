<?xml version="1.0"?>
<!-- The containers the session may see, a page at a time (20 rows unless
     the user's settings chose otherwise), as the agent's pager
     answers them: name (to the container's page), status by its name,
     system, addresses and EID, and the button that stops a running or
     starts a stopped container where the agent lets the session; a search
     by name, and the way to the other pages of the list. A posted button
     (action "start" or "stop" and the container's EID) never reaches this
     screen: req/containers.xsl hands it to screens/container-action.xsl. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    xmlns:b="http://qxcp.local/xsl/cp/browse" xmlns:ui="http://qxcp.local/xsl/cp/ui"
    xmlns:date="http://exslt.org/dates-and-times" xmlns:str="http://exslt.org/strings"
    xmlns:exsl="http://exslt.org/common"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http b ui date str exsl">
  <xsl:import href="../chrome.xsl"/>
  <xsl:import href="../pager.xsl"/>
  <xsl:import href="../env_actions.xsl"/>
  <xsl:import href="../status_names.xsl"/>
  <xsl:output method="html" omit-xml-declaration="yes" encoding="UTF-8"/>

  <xsl:variable name="search" select="string($query[name = 'q'][1]/value)"/>
  <!-- The page asked for, as typed; the page first read: that page when it
       is a whole number from 1 on, else the first. A page beyond a million
       is read as the millionth, which is past the end as well: the row
       offset then stays below 10^9, above which XPath writes numbers with
       an exponent that the pager would refuse. -->
  <xsl:variable name="asked-page" select="string($query[name = 'page'][1]/value)"/>
  <xsl:variable name="first-try">
    <xsl:choose>
      <xsl:when test="floor(number($asked-page)) &gt; 1000000">1000000</xsl:when>
      <xsl:when test="floor(number($asked-page)) &gt;= 1"><xsl:value-of select="floor(number($asked-page))"/></xsl:when>
      <xsl:otherwise>1</xsl:otherwise>
    </xsl:choose>
  </xsl:variable>

  <xsl:template match="/">
    <http:header><name>status</name><value>200 OK</value></http:header>
    <http:header><name>Content-Type</name><value>text/html; charset=UTF-8</value></http:header>
    <http:header><name>Cache-Control</name><value>no-store</value></http:header>
    <xsl:variable name="tried-rows">
      <xsl:call-template name="containers-page">
        <xsl:with-param name="page" select="$first-try"/>
      </xsl:call-template>
    </xsl:variable>
    <!-- A page past the end has no rows, and the pager then names no
         total: the first page tells it, and the last page is shown. -->
    <xsl:variable name="past-end" select="$first-try &gt; 1 and not(exsl:node-set($tried-rows)/ui:browse-rows/ui:row)"/>
    <xsl:variable name="first-rows">
      <xsl:if test="$past-end">
        <xsl:call-template name="containers-page"><xsl:with-param name="page" select="1"/></xsl:call-template>
      </xsl:if>
    </xsl:variable>
    <xsl:variable name="counted" select="exsl:node-set($tried-rows)/ui:browse-rows[not($past-end)] | exsl:node-set($first-rows)/ui:browse-rows"/>
    <xsl:variable name="total">
      <xsl:choose>
        <xsl:when test="$counted/@total"><xsl:value-of select="$counted/@total"/></xsl:when>
        <xsl:otherwise>0</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="pages" select="ceiling($total div $page-size)"/>
    <xsl:variable name="page">
      <xsl:choose>
        <xsl:when test="$past-end and $pages &gt; 1"><xsl:value-of select="$pages"/></xsl:when>
        <xsl:when test="$past-end">1</xsl:when>
        <xsl:otherwise><xsl:value-of select="$first-try"/></xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="last-rows">
      <xsl:if test="$page &gt; 1 and $past-end">
        <xsl:call-template name="containers-page"><xsl:with-param name="page" select="$page"/></xsl:call-template>
      </xsl:if>
    </xsl:variable>
    <xsl:variable name="rows" select="$counted[$page = 1 or not($past-end)] | exsl:node-set($last-rows)/ui:browse-rows"/>
    <!-- One question to the agent per action for the whole page, both
         asked at once. -->
    <xsl:variable name="verdicts">
      <xsl:call-template name="env-action-verdict-pair">
        <xsl:with-param name="start-eids" select="$rows/ui:row[status = $state-stopped]/eid"/>
        <xsl:with-param name="stop-eids" select="$rows/ui:row[status = $state-running]/eid"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="start-allowed">
      <xsl:call-template name="env-action-allowed-eids">
        <xsl:with-param name="verdicts" select="exsl:node-set($verdicts)/start"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="stop-allowed">
      <xsl:call-template name="env-action-allowed-eids">
        <xsl:with-param name="verdicts" select="exsl:node-set($verdicts)/stop"/>
      </xsl:call-template>
    </xsl:variable>
    <!-- A column of actions only when a row of the page has one. -->
    <xsl:variable name="any-action" select="$start-allowed != '|' or $stop-allowed != '|'"/>
    <xsl:call-template name="page">
      <xsl:with-param name="title"><kp:text>Containers</kp:text></xsl:with-param>
      <xsl:with-param name="current">containers</xsl:with-param>
      <xsl:with-param name="body">
        <h1><kp:text>Containers</kp:text></h1>
        <xsl:if test="$asked-page != '' and number($asked-page) != $page">
          <p class="notice" id="no-such-page"><xsl:choose>
            <xsl:when test="string(number($asked-page)) != 'NaN'"><kp:text>There is no page %asked; here is page %page of %pages.<xsl:with-param name="asked" select="normalize-space($asked-page)"/><xsl:with-param name="page" select="string($page)"/><xsl:with-param name="pages" select="string($pages + number($pages = 0))"/></kp:text></xsl:when>
            <xsl:otherwise><kp:text>There is no such page; here is page %page of %pages.<xsl:with-param name="page" select="string($page)"/><xsl:with-param name="pages" select="string($pages + number($pages = 0))"/></kp:text></xsl:otherwise>
          </xsl:choose></p>
        </xsl:if>
        <div class="toolbar">
          <form id="search" method="get" action="/cp/containers">
            <input type="search" name="q" id="q" value="{$search}" placeholder="{kp:text('Name contains')}"/>
            <input type="submit" value="{kp:text('Search')}"/>
          </form>
          <span class="muted" id="counts">
            <span id="count"><xsl:value-of select="count($rows/ui:row)"/></span>
            <xsl:text> </xsl:text><kp:text>shown of</kp:text><xsl:text> </xsl:text>
            <span id="total"><xsl:value-of select="$total"/></span>
          </span>
        </div>
        <table id="containers">
          <thead>
            <tr><th><kp:text>Name</kp:text></th><th><kp:text>Status</kp:text></th><th><kp:text>System</kp:text></th><th><kp:text>Addresses</kp:text></th><th><kp:text>EID</kp:text></th><xsl:if test="$any-action"><th><kp:text>Actions</kp:text></th></xsl:if></tr>
          </thead>
          <tbody>
            <xsl:for-each select="$rows/ui:row">
              <tr class="container" data-env-eid="{eid}" data-env-name="{name}">
                <td class="name"><a href="/cp/container?eid={eid}"><xsl:value-of select="name"/></a></td>
                <td class="status">
                  <xsl:call-template name="status-badge"><xsl:with-param name="code" select="string(status)"/></xsl:call-template>
                  <xsl:if test="alert != '' and alert != '0'"><xsl:text> </xsl:text><span class="badge alert"><kp:text>alert</kp:text></span></xsl:if>
                </td>
                <td class="os"><xsl:value-of select="os"/></td>
                <td class="addresses"><xsl:value-of select="addresses"/></td>
                <td class="eid"><xsl:value-of select="eid"/></td>
                <xsl:if test="$any-action">
                  <td class="actions">
                    <xsl:call-template name="env-action-form">
                      <xsl:with-param name="eid" select="string(eid)"/>
                      <xsl:with-param name="state" select="string(status)"/>
                      <xsl:with-param name="start-allowed" select="string($start-allowed)"/>
                      <xsl:with-param name="stop-allowed" select="string($stop-allowed)"/>
                    </xsl:call-template>
                  </td>
                </xsl:if>
              </tr>
            </xsl:for-each>
          </tbody>
        </table>
        <xsl:if test="not($rows/ui:row)">
          <p id="empty" class="muted"><xsl:choose>
            <xsl:when test="$search != ''"><kp:text>No container has a name holding "%search".<xsl:with-param name="search" select="string($search)"/></kp:text></xsl:when>
            <xsl:otherwise><kp:text>No container.</kp:text></xsl:otherwise>
          </xsl:choose></p>
        </xsl:if>
        <div class="pages" id="pages">
          <xsl:variable name="search-part">
            <xsl:if test="$search != ''">&amp;q=<xsl:value-of select="str:encode-uri($search, true())"/></xsl:if>
          </xsl:variable>
          <xsl:if test="$page &gt; 1">
            <a id="previous" class="button secondary" href="/cp/containers?page={$page - 1}{$search-part}"><kp:text>Previous</kp:text></a>
          </xsl:if>
          <span><kp:text>Page %page of %pages<xsl:with-param name="page" select="string($page)"/><xsl:with-param name="pages" select="string($pages + number($pages = 0))"/></kp:text></span>
          <xsl:if test="$page &lt; $pages">
            <a id="next" class="button secondary" href="/cp/containers?page={$page + 1}{$search-part}"><kp:text>Next</kp:text></a>
          </xsl:if>
        </div>
        <!-- The page's own time: the agent's time text of now, shown in the
             session's zone and formatted. -->
        <xsl:variable name="now" select="floor(date:seconds())"/>
        <p id="generated" class="muted"><kp:text>Shown at</kp:text><xsl:text> </xsl:text>
          <time datetime="{kp:qxatime2time(kp:utime2qxatime(string($now)))}"><xsl:value-of select="kp:strftime($now, '%Y-%m-%d %H:%M:%S %Z')"/></time></p>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>

  <!-- The rows of page `page` of the list (ui:browse-rows). A lookup that
       failed (the pager's own error, as well as no answer in time) ends
       the page with the error screen: it is no empty list. -->
  <xsl:template name="containers-page">
    <xsl:param name="page"/>
    <xsl:variable name="select">
      <xsl:call-template name="containers-select">
        <xsl:with-param name="search" select="$search"/>
        <xsl:with-param name="offset" select="($page - 1) * $page-size"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="found" select="b:pager-get-rows($select, $container-columns-tree)"/>
    <xsl:if test="not($found/ui:browse-rows)">
      <xsl:message terminate="yes">containers page: the agent's pager could not list the containers</xsl:message>
    </xsl:if>
    <xsl:copy-of select="$found"/>
  </xsl:template>

</xsl:stylesheet>
