<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QObject</name>
    <message>
        <source>ZH</source>
        <translation>中</translation>
    </message>
    <message>
        <source>EN</source>
        <translation>英</translation>
    </message>
    <message>
        <source>DE</source>
        <translation>德</translation>
    </message>
    <message>
        <source>FR</source>
        <translation>法</translation>
    </message>
</context>
<context>
    <name>CaptionSettingWidget</name>
    <message>
        <source>Extra small</source>
        <translation>特小</translation>
    </message>
    <message>
        <source>Small</source>
        <translation>小</translation>
    </message>
    <message>
        <source>Medium(default)</source>
        <translation>中（默认）</translation>
    </message>
    <message>
        <source>Big</source>
        <translation>大</translation>
    </message>
    <message>
        <source>Plus</source>
        <translation>特大</translation>
    </message>
</context>
<context>
    <name>ConfigManager</name>
    <message>
        <source>识别服务地址无效（需要 wss:// 或 ws:// 地址）。</source>
        <translation>识别服务地址无效（需要 wss:// 或 ws:// 地址）。</translation>
    </message>
    <message>
        <source>识别应用 ID 只能包含数字（最多 18 位）。</source>
        <translation>识别应用 ID 只能包含数字（最多 18 位）。</translation>
    </message>
    <message>
        <source>识别应用密钥不能为空，也不能包含控制字符、引号或反斜杠。</source>
        <translation>识别应用密钥不能为空，也不能包含控制字符、引号或反斜杠。</translation>
    </message>
    <message>
        <source>翻译服务地址无效（需要 https:// 或 http:// 地址）。</source>
        <translation>翻译服务地址无效（需要 https:// 或 http:// 地址）。</translation>
    </message>
    <message>
        <source>翻译应用 ID 只能包含数字（最多 18 位）。</source>
        <translation>翻译应用 ID 只能包含数字（最多 18 位）。</translation>
    </message>
    <message>
        <source>翻译密钥不能为空，也不能包含控制字符。</source>
        <translation>翻译密钥不能为空，也不能包含控制字符。</translation>
    </message>
    <message>
        <source>无法读取 CA 证书文件：%1</source>
        <translation>无法读取 CA 证书文件：%1</translation>
    </message>
    <message>
        <source>无法写入 %1，设置未保存。</source>
        <translation>无法写入 %1，设置未保存。</translation>
    </message>
    <message>
        <source>没有可用的桌面密钥环，设置未保存。可以改为保存在 config.ini 中。</source>
        <translation>没有可用的桌面密钥环，设置未保存。可以改为保存在 config.ini 中。</translation>
    </message>
    <message>
        <source>桌面密钥环已锁定，设置未保存。请先解锁密钥环，或改为保存在 config.ini 中。</source>
        <translation>桌面密钥环已锁定，设置未保存。请先解锁密钥环，或改为保存在 config.ini 中。</translation>
    </message>
</context>
</TS>
