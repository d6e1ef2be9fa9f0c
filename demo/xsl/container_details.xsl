<?xml version="1.0"?>
<!-- A container as the agent's environment cache describes it (kp:envinfo):
     its status by name, system, addresses, VEID, memory mode, private area,
     the node that holds it (by its name) and its resource limits in their
     units, and the action on it the agent allows the session, or the
     question whether to stop it when the page was asked to confirm. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
    xmlns:exsl="http://exslt.org/common"
    extension-element-prefixes="kp" exclude-result-prefixes="kp xsi exsl">
  <xsl:import href="env_actions.xsl"/>
  <xsl:import href="status_names.xsl"/>
  <xsl:import href="limits.xsl"/>

  <xsl:template name="container-details">
    <xsl:param name="eid"/>
    <!-- "stop": ask whether to stop it rather than offer the button. -->
    <xsl:param name="confirm"/>
    <xsl:variable name="env" select="kp:envinfo($eid)/*/env"/>
    <xsl:variable name="config" select="$env/config"/>
    <!-- The action only where the agent allows it on this container. -->
    <xsl:variable name="state" select="string($env/status/state)"/>
    <xsl:variable name="eids"><eid><xsl:value-of select="$eid"/></eid></xsl:variable>
    <xsl:variable name="start-verdicts">
      <xsl:if test="$state = $state-stopped">
        <xsl:call-template name="env-action-verdicts">
          <xsl:with-param name="operation">start_env</xsl:with-param>
          <xsl:with-param name="eids" select="exsl:node-set($eids)/eid"/>
        </xsl:call-template>
      </xsl:if>
    </xsl:variable>
    <xsl:variable name="stop-verdicts">
      <xsl:if test="$state = $state-running">
        <xsl:call-template name="env-action-verdicts">
          <xsl:with-param name="operation">stop_env</xsl:with-param>
          <xsl:with-param name="eids" select="exsl:node-set($eids)/eid"/>
        </xsl:call-template>
      </xsl:if>
    </xsl:variable>
    <xsl:variable name="start-allowed">
      <xsl:call-template name="env-action-allowed-eids">
        <xsl:with-param name="verdicts" select="$start-verdicts"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="stop-allowed">
      <xsl:call-template name="env-action-allowed-eids">
        <xsl:with-param name="verdicts" select="$stop-verdicts"/>
      </xsl:call-template>
    </xsl:variable>
    <!-- The question stands above the details, where the user who asked
         to stop the container sees it first. -->
    <xsl:variable name="confirming" select="$confirm = 'stop' and $state = $state-running and
        contains($stop-allowed, concat('|', translate($eid, 'ABCDEF', 'abcdef'), '|'))"/>
    <h1 id="container"><kp:text>Container %name<xsl:with-param name="name" select="string($env/name)"/></kp:text></h1>
    <xsl:if test="$confirming">
      <xsl:call-template name="env-action-confirm">
        <xsl:with-param name="eid" select="$eid"/>
        <xsl:with-param name="name" select="string($env/name)"/>
      </xsl:call-template>
    </xsl:if>
    <table id="details" class="details" data-env-eid="{$eid}" data-env-name="{$env/name}">
      <tr><th><kp:text>Name</kp:text></th><td class="name"><xsl:value-of select="$env/name"/></td></tr>
      <tr><th><kp:text>Status</kp:text></th><td class="status">
        <xsl:call-template name="status-badge"><xsl:with-param name="code" select="string($env/status/state)"/></xsl:call-template>
        <xsl:if test="$env/alert_type != '' and $env/alert_type != '0'"><xsl:text> </xsl:text><span class="badge alert"><kp:text>alert</kp:text></span></xsl:if>
      </td></tr>
      <tr><th><kp:text>System</kp:text></th><td class="os">
        <xsl:value-of select="$config/os/name"/>
        <xsl:if test="$config/os/platform != ''"> (<xsl:value-of select="$config/os/platform"/>)</xsl:if>
      </td></tr>
      <tr><th><kp:text>Addresses</kp:text></th><td class="addresses">
        <xsl:for-each select="$config/ip_addresses/ip_address">
          <xsl:if test="position() &gt; 1">, </xsl:if><code><xsl:value-of select="."/></code>
        </xsl:for-each>
      </td></tr>
      <tr><th><kp:text>VEID</kp:text></th><td class="veid"><xsl:value-of select="$config/veid"/></td></tr>
      <tr><th><kp:text>Memory mode</kp:text></th><td class="memory-mode"><xsl:value-of select="$config/slm_mode"/></td></tr>
      <tr><th><kp:text>Private area</kp:text></th><td class="private"><code><xsl:value-of select="$config/ve_private"/></code></td></tr>
      <tr><th><kp:text>Node</kp:text></th><td class="node">
        <xsl:variable name="node" select="string(kp:envinfo(string($env/parent_eid))/*/env/name)"/>
        <xsl:choose>
          <xsl:when test="$node != ''"><xsl:value-of select="$node"/></xsl:when>
          <xsl:otherwise><span class="eid"><xsl:value-of select="$env/parent_eid"/></span></xsl:otherwise>
        </xsl:choose>
      </td></tr>
      <tr><th><kp:text>EID</kp:text></th><td class="eid"><xsl:value-of select="$eid"/></td></tr>
    </table>
    <xsl:if test="not($confirming)">
      <xsl:call-template name="env-action-form">
        <xsl:with-param name="eid" select="$eid"/>
        <xsl:with-param name="state" select="$state"/>
        <xsl:with-param name="start-allowed" select="string($start-allowed)"/>
        <xsl:with-param name="stop-allowed" select="string($stop-allowed)"/>
        <xsl:with-param name="id">actions</xsl:with-param>
      </xsl:call-template>
    </xsl:if>
    <xsl:if test="$config/qos/limit">
      <h2><kp:text>Resource limits</kp:text></h2>
      <table id="limits">
        <thead><tr><th><kp:text>Resource</kp:text></th><th><kp:text>Soft limit</kp:text></th><th><kp:text>Hard limit</kp:text></th><th><kp:text>Enforced</kp:text></th></tr></thead>
        <tbody>
          <xsl:for-each select="$config/qos/limit">
            <tr>
              <td class="resource"><xsl:value-of select="name"/></td>
              <td class="soft"><xsl:call-template name="limit-value"><xsl:with-param name="resource" select="string(name)"/><xsl:with-param name="value" select="string(soft)"/></xsl:call-template></td>
              <td class="hard"><xsl:call-template name="limit-value"><xsl:with-param name="resource" select="string(name)"/><xsl:with-param name="value" select="string(hard)"/></xsl:call-template></td>
              <td><xsl:if test="enforced = 'true' or enforced = '1'"><kp:text>yes</kp:text></xsl:if></td>
            </tr>
          </xsl:for-each>
        </tbody>
      </table>
    </xsl:if>
  </xsl:template>
</xsl:stylesheet>
