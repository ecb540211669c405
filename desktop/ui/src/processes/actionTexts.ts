// What the confirmations and result toasts of the list's actions say.

import { launchModeOf, textOf, type ProcessRecord } from '../model/processes'
import type { ProcessAction } from './restartOrKill'

export interface ConfirmTexts {
  title: string
  description: string
  confirmLabel: string
  destructive: boolean
}

/** The name as a confirmation shows it. */
export function shownName(record: ProcessRecord): string {
  const name = textOf(record.name)
  return name !== '' ? name : 'this process'
}

export function removeConfirmation(record: ProcessRecord): ConfirmTexts {
  return {
    title: 'remove process',
    description: `remove ${shownName(record)} from this machine? zorvane will stop managing it. the process itself is left alone.`,
    confirmLabel: 'remove',
    destructive: true,
  }
}

export function actionConfirmation(record: ProcessRecord, action: ProcessAction): ConfirmTexts {
  const name = shownName(record)
  const on = launchModeOf(record) !== 'off'
  if (action === 'restart') {
    return {
      title: 'restart process',
      description: on
        ? `restart ${name}? this will briefly stop the process before the service relaunches it.`
        : `restart ${name}? this will briefly stop the process before the service starts it again. its launch mode is off, so it will not be watched afterwards.`,
      confirmLabel: 'restart',
      destructive: false,
    }
  }
  return {
    title: 'kill process',
    description: on
      ? `kill ${name}? it will be terminated, and because its launch mode is not off the service will start it again within a few seconds. set the launch mode to off first if you want it to stay stopped.`
      : `kill ${name}? it will be terminated and stays stopped until you set its launch mode to always on or scheduled.`,
    confirmLabel: 'kill',
    destructive: true,
  }
}

export function doneToast(record: ProcessRecord, action: ProcessAction, pid: number): { title: string; description: string } {
  const name = shownName(record)
  const on = launchModeOf(record) !== 'off'
  if (action === 'kill') {
    return {
      title: `${name} was killed`,
      description: on
        ? `pid ${pid} — the service will start it again, because its launch mode is not off`
        : `pid ${pid} — it stays stopped until you set its launch mode to always on or scheduled`,
    }
  }
  return {
    title: `${name} was stopped`,
    description: on
      ? `pid ${pid} — the service relaunches it within a few seconds`
      : `pid ${pid} — the service starts it again within a few seconds, and leaves it alone after that because its launch mode is off`,
  }
}
