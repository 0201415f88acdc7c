import React from 'react';
import { EmptyPane } from './EmptyPane.jsx';

export function SharedFoldersPane() {
  return <EmptyPane title="Shared folders" />;
}
