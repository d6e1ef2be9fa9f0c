<?xml version="1.0"?>
<!-- What every demo page shares: the head with the panel's style sheet, the
     bar with the panel's places and the user, and the card the page's own
     content stands in. A page calls "page" with its title, the place it
     belongs to and its content. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" extension-element-prefixes="kp" exclude-result-prefixes="kp">

  <xsl:param name="login"/>
  <!-- A container's session lives on that container's panel, which has no
       list of the node's containers. -->
  <xsl:variable name="chrome-on-container" select="string(kp:login()/login/domain) != ''"/>

  <xsl:template name="page">
    <xsl:param name="title"/>
    <!-- "overview", "containers", or nothing (log-on and error pages). -->
    <xsl:param name="current"/>
    <xsl:param name="body"/>
    <html>
      <head>
        <title><xsl:value-of select="$title"/></title>
        <link rel="stylesheet" href="/static/panel.css"/>
      </head>
      <body>
        <header class="bar">
          <a class="brand" href="/cp/">Container panel</a>
          <nav>
            <xsl:if test="$login != ''">
              <a href="/cp/">
                <xsl:if test="$current = 'overview'"><xsl:attribute name="class">current</xsl:attribute></xsl:if>
                <xsl:text>Overview</xsl:text>
              </a>
              <xsl:if test="not($chrome-on-container)">
                <a href="/cp/containers">
                  <xsl:if test="$current = 'containers'"><xsl:attribute name="class">current</xsl:attribute></xsl:if>
                  <xsl:text>Containers</xsl:text>
                </a>
              </xsl:if>
            </xsl:if>
          </nav>
          <xsl:if test="$login != ''">
            <span class="who" id="user">Logged on as <xsl:value-of select="$login"/></span>
          </xsl:if>
        </header>
        <main>
          <xsl:copy-of select="$body"/>
        </main>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
