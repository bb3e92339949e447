import { NPM_REPORT_MARK } from '../api/fixedTexts.js'

// An install failure as the dialog shows it: the program's own text first,
// and npm's report, which runs to many lines, apart so that it can be folded
// away. `detail` is empty when the failure carries no report.
export function splitInstallFailure(text) {
  const at = text.indexOf(NPM_REPORT_MARK)
  if (at >= 0) {
    const detail = text.slice(at + NPM_REPORT_MARK.length).trim()
    if (detail) return { summary: text.slice(0, at + NPM_REPORT_MARK.length).replace(/:\s*$/, ''), detail }
  }
  const lines = text.split('\n')
  return { summary: lines[0], detail: lines.slice(1).join('\n').trim() }
}
