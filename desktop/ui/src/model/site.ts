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
