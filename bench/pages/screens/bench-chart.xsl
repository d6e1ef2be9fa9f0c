<?xml version="1.0"?>
<!-- The benchmark's page: twenty values in a table, and with "chart" in
     the query the same values drawn as a bar chart in SVG and shown as a
     PNG image inside the page (kp:svg-render). With "image" the chart alone
     is the answer, as image/png (http:image). -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    xmlns:svg="http://www.w3.org/2000/svg"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http svg">
  <xsl:output method="html" omit-xml-declaration="yes" encoding="UTF-8"/>
  <xsl:variable name="get" select="kp:getreq()/http_request/get/item"/>
  <xsl:variable name="data">
    <v>12</v><v>30</v><v>7</v><v>45</v><v>22</v><v>38</v><v>15</v><v>50</v><v>27</v><v>9</v>
    <v>33</v><v>41</v><v>18</v><v>25</v><v>47</v><v>5</v><v>36</v><v>29</v><v>14</v><v>43</v>
  </xsl:variable>
  <xsl:variable name="values" select="exsl:node-set($data)/v" xmlns:exsl="http://exslt.org/common"/>
  <xsl:variable name="chart">
    <svg:svg width="400" height="200">
      <svg:rect width="400" height="200" fill="#ffffff"/>
      <xsl:for-each select="$values">
        <svg:rect x="{(position() - 1) * 20 + 2}" y="{200 - . * 4}" width="16" height="{. * 4}" fill="#3070b0"/>
      </xsl:for-each>
      <svg:line x1="0" y1="199.5" x2="400" y2="199.5" stroke="#000000"/>
    </svg:svg>
  </xsl:variable>
  <xsl:template match="/">
    <http:header><name>status</name><value>200 OK</value></http:header>
    <xsl:choose>
      <xsl:when test="$get[name = 'image']">
        <http:header><name>Content-Type</name><value>image/png</value></http:header>
        <http:image width="400" height="200"><xsl:copy-of select="$chart"/></http:image>
      </xsl:when>
      <xsl:otherwise>
        <http:header><name>Content-Type</name><value>text/html; charset=UTF-8</value></http:header>
        <html><body>
          <h1>Twenty values</h1>
          <xsl:if test="$get[name = 'chart']">
            <img width="400" height="200" alt="chart" src="data:image/png;base64,{kp:svg-render($chart, 400, 200)}"/>
          </xsl:if>
          <table><xsl:for-each select="$values"><tr><td><xsl:value-of select="position()"/></td><td><xsl:value-of select="."/></td></tr></xsl:for-each></table>
        </body></html>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
