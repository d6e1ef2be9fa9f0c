<?xml version="1.0"?>
<!-- Where a log-on sends the browser on to: the page that was asked for
     when the log-on page came instead, if it is a page of this panel, else
     the panel's first page. A target comes from the browser (the log-on
     form's post), so only a path under /cp/ qualifies: no scheme, no
     "//host", no backslash (which browsers read as a slash), no dot
     segment or escaped byte in the path that could lead out of /cp, and
     only the characters a browser sends in an address. Neither the page the
     form posts to nor an address with a ticket (the one that was just
     refused, which would end the new session's page on the log-on page
     again) is returned to. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:variable name="return-to-chars"
      select="'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&amp;()*+,;=:@/?%'"/>

  <xsl:template name="return-to">
    <xsl:param name="target"/>
    <xsl:variable name="path" select="substring-before(concat($target, '?'), '?')"/>
    <xsl:choose>
      <xsl:when test="starts-with($path, '/cp/') and translate($target, $return-to-chars, '') = '' and
                      not(contains($path, '//')) and not(contains($path, '/.')) and not(contains($path, '%')) and
                      $path != '/cp/logged-on' and not(contains($target, 'LoginTicket='))">
        <xsl:value-of select="$target"/>
      </xsl:when>
      <xsl:otherwise>/cp/</xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
