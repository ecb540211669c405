// The machine's site membership as config.json and the service's status
// file tell it.

import { isPlainObject } from './orderedJson'

/** The product's production web origin; its host is shared with the host program. */
export const PRODUCTION_ORIGIN = 'https://app.zorvane.com'

function firebaseOf(doc: unknown): Record<string, unknown> {
  const fb = isPlainObject(doc) ? doc.firebase : undefined
  return isPlainObject(fb) ? fb : {}
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

export function siteIdOf(config: unknown, status: unknown): string {
  return text(firebaseOf(config).site_id) || text(firebaseOf(status).site_id)
}

function statusSpeaksForSite(config: unknown, status: unknown): boolean {
  return text(firebaseOf(status).site_id) === siteIdOf(config, status)
}

export function siteNameOf(config: unknown, status: unknown): string {
  const name = text(firebaseOf(status).site_name)
  return name !== '' && statusSpeaksForSite(config, status) ? name : siteIdOf(config, status)
}

export function scheduleTimezoneOf(config: unknown, status: unknown): string {
  return statusSpeaksForSite(config, status) ? text(firebaseOf(status).schedule_timezone) : ''
}

/** Undefined while there is no config. */
export function isPaired(config: unknown): boolean | undefined {
  if (config === null || config === undefined) return undefined
  const fb = firebaseOf(config)
  return Boolean(fb.enabled) && text(fb.site_id) !== ''
}

/** The development web origin; the environment badge and pairing host tell the two apart. */
export const DEVELOPMENT_ORIGIN = 'https://dev.zorvane.com'
export const PRODUCTION_HOST = new URL(PRODUCTION_ORIGIN).host
export const DEVELOPMENT_HOST = new URL(DEVELOPMENT_ORIGIN).host

export type StatusTone = 'ok' | 'warn' | 'error' | 'muted'
export type StatusLabel =
  | 'checking'
  | 'service not running'
  | 'disabled'
  | 'removed from site'
  | 'connected'
  | 'authentication required'
  | 'disconnected'

export interface StatusView {
  label: StatusLabel
  tone: StatusTone
  serviceDown: boolean
}

interface ServiceRecord {
  installed: boolean
  running: boolean
  statusFile?: { stale?: boolean } | null
}

function section(doc: unknown, key: string): Record<string, unknown> {
  const value = isPlainObject(doc) ? doc[key] : undefined
  return isPlainObject(value) ? value : {}
}

const view = (label: StatusLabel, tone: StatusTone): StatusView => ({ label, tone, serviceDown: label === 'service not running' })

export function statusViewOf(service: ServiceRecord | null | undefined, status: unknown, config: unknown): StatusView {
  if (!service) return view('checking', 'muted')
  if (!service.installed || !service.running || service.statusFile?.stale === true) return view('service not running', 'error')
  if (config !== null && config !== undefined) {
    const fb = firebaseOf(config)
    if (!fb.enabled) return view('disabled', 'muted')
    if (text(fb.site_id) === '') return view('removed from site', 'error')
  }
  if (firebaseOf(status).connected === true) return view('connected', 'ok')
  if (section(status, 'health').error_code === 'auth_error') return view('authentication required', 'warn')
  return view('disconnected', 'error')
}

/** The words around the label in the footer's sentence. */
export function statusSentence(v: StatusView, site: string, host: string | null): { before: string; after: string } {
  if (host === null || host === '') return { before: '', after: site !== '' ? ` · ${site}` : '' }
  switch (v.label) {
    case 'connected':
      return { before: `${host} is `, after: site !== '' ? ` to ${site}` : '' }
    case 'disconnected':
      return { before: `${host} is `, after: site !== '' ? ` from ${site}` : '' }
    case 'service not running':
      return { before: '', after: ` on ${host}` }
    case 'removed from site':
      return { before: `${host} was `, after: '' }
    case 'authentication required':
      return { before: '', after: ` for ${host}` }
    default:
      return { before: '', after: '' }
  }
}

/** A host's badge: none for production, "dev" for development, else the host itself. */
export function hostBadge(host: string): string | null {
  if (host === '' || host === PRODUCTION_HOST) return null
  return host === DEVELOPMENT_HOST ? 'dev' : host
}

/** The host (with port) of a URL text, or '' when it does not parse. */
export function hostOf(url: unknown): string {
  if (typeof url !== 'string' || url === '') return ''
  try {
    return new URL(url).host
  } catch {
    return ''
  }
}

export function environmentBadge(config: unknown): string | null {
  if (config === null || config === undefined) return null
  const host = hostOf(firebaseOf(config).api_base)
  if (host !== '') return hostBadge(host)
  const env = isPlainObject(config) ? config.environment : undefined
  if (typeof env !== 'string' || env === '' || env === 'production') return null
  return env === 'development' ? 'dev' : env
}

/** The service's version from its status document, or ''. */
export function serviceVersionOf(status: unknown): string {
  return text(section(status, 'service').version)
}

export function serviceConnectedOf(status: unknown): boolean {
  return firebaseOf(status).connected === true
}
