// The widgets, icons and label tables that the panes share.
export * from './icons.jsx';
export * from './labels.js';
export { usePagedList } from './usePagedList.js';
export { SearchBox } from './SearchBox.jsx';
export { Pager } from './Pager.jsx';
export { UserPicker, PICKER_CLOSE_DELAY_MS } from './UserPicker.jsx';
export { Dialog } from './Dialog.jsx';
export { BusyButton } from './BusyButton.jsx';
export { CommittedSelect } from './CommittedSelect.jsx';
export { besideRows, controlNamed, focusIsLost, handFocusTo, keepFocus, recoverFocus } from './focus.js';
export { runOnEnter } from './enterKey.js';
export { FactsList } from './FactsList.jsx';
export { useMountedCheck, useOnCreate } from './paneLifecycle.js';
export { asText, isRow, rowKeys, rowsOf } from './rowText.js';
export { CardHead } from './CardHead.jsx';
export { useToast } from './toast.js';
export { useActionRunner } from './actionRunner.js';
