import { createServer } from 'node:http'
import { readFile } from 'node:fs/promises'
import { extname, join, normalize, sep } from 'node:path'

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
}

// The policy the program's window serves the page under.
export const CONTENT_SECURITY_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
  "font-src 'self' data:; connect-src 'self'; object-src 'none'; frame-src 'none'; base-uri 'none'; " +
  "form-action 'none'"

// Serves the built page on 127.0.0.1 like the program does: known files as
// they are, every other path as the entry page.
export async function startStaticServer(root) {
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname)
    const file = normalize(join(root, path))
    let body
    let type
    if (file.startsWith(root + sep) && extname(file)) {
      try {
        body = await readFile(file)
        type = TYPES[extname(file)] ?? 'application/octet-stream'
      } catch {
        body = undefined
      }
    }
    if (body === undefined) {
      body = await readFile(join(root, 'index.html'))
      type = TYPES['.html']
    }
    response.writeHead(200, { 'Content-Type': type, 'Content-Security-Policy': CONTENT_SECURITY_POLICY })
    response.end(body)
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address()
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((resolve) => server.close(resolve)) }
}
