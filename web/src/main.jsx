import React from 'react';
import { createRoot } from 'react-dom/client';
import './styles.css';
import { startBackdrop } from './app/backdrop.js';
import { ToastProvider } from './app/toast.jsx';
import AdminConsole from './app/AdminConsole.jsx';

startBackdrop();

createRoot(document.getElementById('root')).render(
  <React.StrictMode>
    <ToastProvider>
      <AdminConsole />
    </ToastProvider>
  </React.StrictMode>,
);
