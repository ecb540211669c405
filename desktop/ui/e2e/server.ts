import { createHash } from 'node:crypto'
import { readFileSync, readdirSync, statSync } from 'node:fs'
import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { extname, join, normalize, relative, sep } from 'node:path'

// The policy the program sends with its pages; the page must work under it.
const POLICY =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; form-action 'none'"

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.json': 'application/json',
  '.png': 'image/png',
}

function scripts(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name)
    if (statSync(full).isDirectory()) return scripts(full)
    return name.endsWith('.js') ? [full] : []
  })
}

export type StaticServer = { url: string; close(): Promise<void> }

/**
 * Serves a built page on 127.0.0.1 the way the program's asset lookup does:
 * a trailing "/" is cut, an empty path is the entry document, a missing path
 * is tried with ".html" and "/index.html", and anything else gets the entry
 * document. HTML carries the program's security policy with a hash for
 * every script file.
 */
export async function serveStatic(root: string): Promise<StaticServer> {
  const hashes = scripts(root).map(
    (f) => `'sha256-${createHash('sha256').update(readFileSync(f)).digest('base64')}'`,
  )
  const policy = `${POLICY}; script-src 'self' ${hashes.join(' ')}`
  const inside = (p: string) => {
    const full = normalize(join(root, p))
    return relative(root, full).split(sep)[0] !== '..' ? full : null
  }
  const file = (p: string) => {
    const full = inside(p)
    try {
      return full && statSync(full).isFile() ? full : null
    } catch {
      return null
    }
  }

  const server: Server = createServer((req, res) => {
    let path = decodeURIComponent(new URL(req.url ?? '/', 'http://127.0.0.1').pathname)
    if (path.length > 1 && path.endsWith('/')) path = path.slice(0, -1)
    if (path === '/' || path === '') path = '/index.html'
    const hit = file(path) ?? file(path + '.html') ?? file(path + '/index.html') ?? file('/index.html')
    if (!hit) {
      res.writeHead(404).end()
      return
    }
    const type = TYPES[extname(hit)] ?? 'application/octet-stream'
    const headers: Record<string, string> = { 'content-type': type, 'cache-control': 'no-store' }
    if (type.startsWith('text/html')) headers['content-security-policy'] = policy
    res.writeHead(200, headers).end(readFileSync(hit))
  })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address() as AddressInfo
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  }
}
