// Texts written as they are, whatever the page language: the automatic-update
// card speaks Chinese only, and the page recognises a few parts of the
// program's own (Chinese) messages.

// The automatic-update card.
export const AUTO_UPDATE_TEXTS = Object.freeze({
  close: '关闭',
  title: '发现新版本',
  progressLabel: '下载进度',
  downloading: '正在下载...',
  ready: '下载完成，准备安装',
  install: '立即安装',
  later: '稍后提醒',
  // The download message once the installer is there.
  downloaded: '下载完成，请安装',
  // A refused start of the installer that carries no text of its own.
  launchFailed: '安装失败',
})

// The start-up failure block: its title and retry button.
export const START_ERROR_TEXTS = Object.freeze({
  title: '启动失败',
  retry: '重试',
})

// An install failure's text carries npm's report after this mark.
export const NPM_REPORT_MARK = 'npm install 失败: '

// A bundle install's failure text says so when its changes were rolled back.
export const ROLLED_BACK_MARK = '已回滚'

// The program's refusal to switch an MCP server whose id both of its files
// hold with different entries: the server id stands between the prefix and
// the middle, and the ending tells the direction, each with the key of the
// page's own text for it.
export const MCP_SAME_ID_REFUSAL = Object.freeze({
  prefix: '其他错误: 服务 ',
  middle: ' 在 zyq-mcp.json 和 mcp-disabled.json 中各有一份且内容不同，',
  endings: Object.freeze({
    '未启用（请先手动删除不需要的一份）': 'mcp.sameIdOn',
    '未禁用（请先手动删除不需要的一份）': 'mcp.sameIdOff',
  }),
})

// The program's refusals of the settings' plugin folder, each with the key of
// the page's own text for it.
export const FOLDER_REFUSALS = Object.freeze({
  '其他错误: 路径不是绝对路径': 'settings.dirNotAbsolute',
  '其他错误: 目录不存在': 'settings.dirMissing',
  '其他错误: 路径不是目录': 'settings.dirNotFolder',
})
